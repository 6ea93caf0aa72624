#pragma once

#include <QString>

#include "gatestatements.h"
#include "mailbox.h"

namespace vlm {

// The notification pass: every unreported history row is marked once the
// mails it asks for went out (or were refused for good). While the SMTP
// server cannot take mail or the template is missing, rows stay for the
// next cycle; a crash between sending and marking may repeat a
// notification but never loses one. All mails of a pass share one session
// of the mail server.
class NotificationPass
{
public:
    NotificationPass(GateStatements &statements, MailSink &sink, const mail::OutgoingMail &fixed,
                     const QString &templatePath, LogFunction log);

    // Throws DatabaseError.
    void run();

private:
    GateStatements &m_statements;
    MailSink &m_sink;
    mail::OutgoingMail m_mail;
    QString m_templatePath;
    LogFunction m_log;
};

}  // namespace vlm
