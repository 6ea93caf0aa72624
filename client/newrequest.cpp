/*
 * Checks and stores a request entered by hand. store() first runs check(), which reports the first
 * broken rule with a message from the language file. Only then does it look up the named
 * connection and open a transaction. Inside it, store() runs addIssue with the hash from
 * parameters(), reads the new id from the first row, runs CopyClients with that id and commits.
 * check() and parameters() parse the repetition texts with the same two helpers, so a text that
 * passes check() is stored as the number it was checked as.
 */
#include "newrequest.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlQuery>

#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "ini/inifile.h"
#include "pubprocs.h"

// The statements are compiled into the client library; a static library
// needs its resources registered by hand.
static void initNewRequestStatements()
{
    // Called from the constructor, so the statements are registered before store() runs them.
    Q_INIT_RESOURCE(newissuestatements);
}

namespace vlm {

namespace {

const QString Area = QStringLiteral("newissue");
// Upper bound for whole months, enforced by repeatMonths().
constexpr int MaxRepeatMonths = 255;

// Reads the language file on each call; `fallback` is the text when Messages has no such key.
QString message(const QString &key, const QString &fallback)
{
    return LanguageIni().ReadString(QStringLiteral("Messages"), key, fallback);
}

// The repetition: days may carry a fraction, months are whole; an empty
// text is 0.
std::optional<double> repeatDays(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return 0.0;
    bool ok = false;
    // Parsed in the default locale: with a decimal comma, "1,5" reads as 1.5 days.
    const double days = QLocale().toDouble(text, &ok);
    // A negative number or unreadable text gives nothing, which check() turns into a Repeat
    // refusal.
    return ok && days >= 0 ? std::optional<double>(days) : std::nullopt;
}

std::optional<int> repeatMonths(const QString &typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int months = QLocale().toInt(text, &ok);
    // "12" gives 12; "256", "-1" or "1,5" give nothing.
    return ok && months >= 0 && months <= MaxRepeatMonths ? std::optional<int>(months) : std::nullopt;
}

}  // namespace

NewRequest::NewRequest(const QSqlDatabase &db) : m_connectionName(db.connectionName())
{
    initNewRequestStatements();
}

std::optional<NewRequest::Refusal> NewRequest::check(const Values &values)
{
    // The order of the tests decides which field is reported: with no customer and no subject, the
    // customer is named.
    if (!values.customerId)
        return Refusal{Field::Customer,
                       message(QStringLiteral("NoMainCustomer"), QStringLiteral("Choose the main client first."))};
    if (values.subject.trimmed().isEmpty())
        return Refusal{Field::Subject,
                       message(QStringLiteral("NoSubject"), QStringLiteral("Enter the subject of the request."))};
    // Either repetition field failing gives the same Repeat refusal.
    if (!repeatDays(values.repeatDays) || !repeatMonths(values.repeatMonths))
        return Refusal{Field::Repeat, message(QStringLiteral("BadRepeat"),
                                              QStringLiteral("The repetition needs a number of days and a whole "
                                                             "number of months from 0 to 255."))};
    // One text for both dates; the field tells the window which editor to go to.
    const QString badDate = message(QStringLiteral("BadDate"), QStringLiteral("The date is not valid."));
    if (!values.startDateReadable)
        return Refusal{Field::StartDate, badDate};
    if (!values.dueDateReadable)
        return Refusal{Field::DueDate, badDate};
    return std::nullopt;
}

QVariantHash NewRequest::parameters(const Values &values)
{
    // A null QVariant of the date-time type, so an empty date is passed as a typed NULL rather
    // than an untyped one.
    const QVariant noTime = QVariant(QMetaType(QMetaType::QDateTime));
    // The value_or fallbacks only matter for values that did not pass check(); after check() both
    // repetitions parse.
    return {
        {QStringLiteral("userid"), values.userId},
        {QStringLiteral("subj"), values.subject},
        {QStringLiteral("notes"), values.notes},
        {QStringLiteral("custid"), values.customerId.value_or(0)},
        {QStringLiteral("prior"), values.priorityId},
        {QStringLiteral("cat"), values.categoryId},
        {QStringLiteral("repeat"), repeatDays(values.repeatDays).value_or(0.0)},
        {QStringLiteral("duedate"), values.dueDate.isValid() ? values.dueDate : noTime},
        {QStringLiteral("type"), values.typeId},
        {QStringLiteral("repeatM"), repeatMonths(values.repeatMonths).value_or(0)},
        {QStringLiteral("sd"), values.startDate.isValid() ? values.startDate : noTime},
        {QStringLiteral("sla"), values.slaId},
        {QStringLiteral("problemid"), values.problemId},
    };
}

NewRequest::Outcome NewRequest::store(const Values &values) const
{
    Outcome outcome;
    // A refusal returns before the server is touched, with `field` set for the window.
    if (const std::optional<Refusal> refusal = check(values)) {
        outcome.field = refusal->field;
        outcome.error = refusal->text;
        return outcome;
    }
    // Looked up by name without opening it, so a reconnected connection of the same name is used.
    QSqlDatabase server = QSqlDatabase::database(m_connectionName, false);
    db::Transaction transaction(server);
    if (!transaction.isActive()) {
        outcome.error = db::errorText(transaction.lastError());
        return outcome;
    }
    QString error;
    int id = 0;
    {
        // Scoped so that the insert's query is released once the id is read and the transaction is
        // settled.
        QSqlQuery insert(server);
        bool stored = db::run(insert, Area, QStringLiteral("addIssue"), parameters(values), &error);
        if (stored) {
            // addIssue returns the new id in the first column of its first row; no row counts as a
            // failure, with the query's error.
            stored = insert.next();
            if (stored)
                id = insert.value(0).toInt();
            else
                error = db::errorText(insert.lastError());
        }
        // Runs only after a successful insert, with its id. Each later step is skipped once one
        // has failed.
        stored = stored && db::run(server, Area, QStringLiteral("CopyClients"), {{QStringLiteral("id"), id}}, &error);
        stored = stored && transaction.commit();
        if (!stored) {
            // db::run fills `error` when it fails; an empty text means the commit itself failed.
            if (error.isEmpty())
                error = db::errorText(transaction.lastError());
            outcome.error = error;
            return outcome;  // the guard rolls back
        }
    }
    // The id is set only after the commit has succeeded; on any failure it stays 0.
    outcome.id = id;
    return outcome;
}

}  // namespace vlm
