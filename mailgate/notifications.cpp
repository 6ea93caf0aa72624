#include "notifications.h"

#include "decoding.h"
#include "registration.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSqlRecord>
#include <QStringList>

namespace vlm {

namespace {

// History rows marked in one statement at the most.
constexpr qsizetype MarkBatch = 100;

// The system locale's long time format without the time zone, which a
// stored wall-clock time does not have.
QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

// A value of the history query as it goes into a notification: integers in
// digits, dates in the system's short date and long time (no time at
// midnight), texts as stored, NULL as nothing.
QByteArray templateValue(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        const QLocale locale = QLocale::system();
        QString s = locale.toString(dt.date(), QLocale::ShortFormat);
        if (dt.time() != QTime(0, 0))
            s += QLatin1Char(' ') + locale.toString(dt.time(), longTimeFormat(locale));
        return UnicodeToWin1251(s);
    }
    return UnicodeToWin1251(value.toString());
}

}  // namespace

NotificationPass::NotificationPass(GateStatements &statements, MailSink &sink, const mail::OutgoingMail &fixed,
                                   const QString &templatePath, LogFunction log)
    : m_statements(statements), m_sink(sink), m_mail(fixed), m_templatePath(templatePath), m_log(std::move(log))
{
    m_mail.autoSubmitted = "auto-generated";
}

void NotificationPass::run()
{
    QSqlQuery &qHistory = m_statements.query("qHistory");
    m_statements.run(qHistory);
    QSqlQuery &qIssueClients = m_statements.query("qIssueClients");
    // Rows are marked in batches, each once its mails went out.
    QList<int> done;
    auto markDone = [&] {
        if (done.isEmpty())
            return;
        QStringList ids;
        for (int id : std::as_const(done))
            ids << QString::number(id);
        QSqlQuery &mark = m_statements.query("markReported");
        mark.bindValue(QStringLiteral(":actionids"), QLatin1Char('{') + ids.join(QLatin1Char(',')) + QLatin1Char('}'));
        m_statements.run(mark);
        done.clear();
    };
    while (qHistory.next()) {
        if (done.size() >= MarkBatch)
            markDone();
        const QSqlRecord row = qHistory.record();
        const int actionId = row.value(QStringLiteral("actionid")).toInt();
        if (row.value(QStringLiteral("sendreport")).toInt() != 1) {
            done << actionId;
            continue;
        }

        const int issueId = row.value(QStringLiteral("issueid")).toInt();
        qIssueClients.bindValue(QStringLiteral(":issue"), issueId);
        qIssueClients.bindValue(QStringLiteral(":request"), issueId);
        m_statements.run(qIssueClients);
        QList<QByteArray> recipients;
        while (qIssueClients.next())
            recipients << UnicodeToWin1251(qIssueClients.value(1).toString());
        if (recipients.isEmpty()) {
            done << actionId;
            continue;
        }

        // Read for every row, so that a changed template counts at once.
        // Without it the rows wait: they are marked only once mailed.
        QFile file(m_templatePath);
        if (!file.open(QIODevice::ReadOnly)) {
            m_log(QStringLiteral("notifications wait for the next cycle: cannot read %1: %2")
                      .arg(file.fileName(), file.errorString()));
            markDone();
            return;
        }
        QByteArray body = file.readAll();
        static const std::pair<const char *, const char *> placeholders[] = {
            {"[IssueID]", "issueid"},       {"[Subject]", "subject"},       {"[ActionName]", "actionname"},
            {"[StatusName]", "statusname"}, {"[UserName]", "username"},     {"[DueDate]", "duedate"},
            {"[StartDate]", "startdate"},   {"[Notes]", "notes"},           {"[ActionNotes]", "actionnotes"},
            {"[Solution]", "solution"},     {"[SLAName]", "slaname"},       {"[CategoryName]", "categoryname"},
            {"[TypeName]", "typename"}};
        for (const auto &[placeholder, field] : placeholders)
            body.replace(placeholder, templateValue(row.value(QLatin1String(field))));
        m_mail.subject = RequestMarker + QByteArray::number(issueId);
        m_mail.body = body;
        for (const QByteArray &recipient : std::as_const(recipients)) {
            m_mail.recipient = recipient;
            // An address no mail can go to is passed over, like one the
            // server refuses; the others still get theirs.
            if (!isMailbox(recipient)) {
                m_log(QStringLiteral("no notification about request %1 to %2: not a mail address")
                          .arg(issueId)
                          .arg(QString::fromLatin1(recipient)));
                continue;
            }
            QString error;
            const SendResult result = m_sink.send(m_mail, &error);
            if (result == SendResult::Refused) {
                m_log(QStringLiteral("the notification to %1 was refused: %2").arg(QString::fromLatin1(recipient), error));
            } else if (result == SendResult::NotNow) {
                // This row and the rest wait for the next cycle.
                m_log(QStringLiteral("notifications wait for the next cycle: SMTP: %1").arg(error));
                markDone();
                return;
            }
        }
        done << actionId;
    }
    markDone();
}

}  // namespace vlm
