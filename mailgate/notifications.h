#pragma once

#include <QString>

#include "gatestatements.h"
#include "mail/mailtransport.h"

namespace vlm {

// What became of one outgoing mail.
enum class SendResult {
    Sent,
    Refused,  // refused for good (a 5xx answer, an impossible address)
    NotNow,   // the server cannot be reached or asks to try later
};

// Sends one mail over the SMTP session (connecting when needed); `error`
// tells why it was not sent.
SendResult sendMail(mail::SmtpClient &smtp, const mail::OutgoingMail &mail, QString *error);

// The notification pass: every unreported history row is marked once the
// mails it asks for went out (or were refused for good). While the SMTP
// server cannot take mail or the template is missing, rows stay for the
// next cycle; a crash between sending and marking may repeat a
// notification but never loses one. All mails of a pass share one SMTP
// session.
class NotificationPass
{
public:
    NotificationPass(GateStatements &statements, mail::SmtpClient &smtp, const mail::OutgoingMail &fixed,
                     const QString &templatePath, LogFunction log);

    // Throws DatabaseError.
    void run();

private:
    GateStatements &m_statements;
    mail::SmtpClient &m_smtp;
    mail::OutgoingMail m_mail;
    QString m_templatePath;
    LogFunction m_log;
};

}  // namespace vlm
