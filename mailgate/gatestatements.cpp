/*
 * Runs the mail gateway's named SQL statements on one connection. Prepared queries and raw
 * statements are each cached by name on first use. Raw statements run at once or are queued on a
 * single pipeline whose answers are collected in send order. Every failure becomes a DatabaseError
 * that carries the SQLSTATE, and temporaryError decides from that code whether a retry may
 * succeed.
 */
#include "gatestatements.h"

#include "db/connection.h"
#include "db/statements.h"

#include <QSqlError>

// The statements are resources of this static library.
static void initStatements()
{
    Q_INIT_RESOURCE(mailgate_statements);
}

namespace vlm {

bool temporaryError(const QString &sqlState)
{
    // Whole SQLSTATE classes match by their two-character prefix: 40001 falls in class 40 and
    // counts as temporary, while 23505 matches no class and no listed code.
    static const char *const classes[] = {"08", "40", "53", "57", "58"};
    for (const char *c : classes)
        if (sqlState.startsWith(QLatin1String(c)))
            return true;
    return sqlState == QLatin1String("25006") || sqlState == QLatin1String("55P03")
           || sqlState == QLatin1String("55006");
}

void GateStatements::load()
{
    // A function-local static is initialised once, so the resources are registered a single time
    // however many objects call load().
    static const bool loaded = [] {
        ::initStatements();
        return true;
    }();
    Q_UNUSED(loaded);
}

GateStatements::GateStatements(const QSqlDatabase &db) : m_db(db)
{
    load();
}

QString GateStatements::text(const char *name)
{
    return db::statement(QStringLiteral("mailgate"), QString::fromLatin1(name));
}

QSqlQuery &GateStatements::query(const char *name)
{
    const auto found = m_queries.find(name);
    if (found != m_queries.end())
        return found->second;
    QSqlQuery q(m_db);
    // A failed prepare is not cached, so the next call with this name tries again.
    if (!q.prepare(text(name)))
        throw DatabaseError(QStringLiteral("%1: %2").arg(QLatin1String(name), db::errorText(q.lastError())).toStdString(),
                            q.lastError().nativeErrorCode());
    // std::map keeps references valid across later insertions, so callers may hold the returned
    // query while more statements are prepared.
    return m_queries.emplace(name, std::move(q)).first->second;
}

db::RawStatement &GateStatements::raw(const char *name)
{
    // operator[] creates an empty slot, which the next line fills on first use.
    std::unique_ptr<db::RawStatement> &statement = m_raw[name];
    if (!statement)
        statement = std::make_unique<db::RawStatement>(m_db, text(name));
    return *statement;
}

void GateStatements::queueRaw(const char *name, const QList<db::RawParameter> &parameters)
{
    db::RawStatement &statement = raw(name);
    if (!m_pipeline)
        m_pipeline = std::make_unique<db::RawPipeline>(m_db);
    db::RawResult error;
    if (!m_pipeline->send(statement, parameters, &error)) {
        // A failed send drops the pipeline with any earlier queued answers, so hasQueued() is
        // false afterwards.
        m_pipeline.reset();
        throw DatabaseError(QStringLiteral("%1: %2").arg(QLatin1String(name), error.error).toStdString(), error.sqlState);
    }
}

QList<QByteArray> GateStatements::takeQueued()
{
    QList<QByteArray> values;
    if (!m_pipeline)
        return values;
    const QList<db::RawResult> results = m_pipeline->finish();
    m_pipeline.reset();
    for (const db::RawResult &r : results) {
        // The first failed answer throws; values already collected and any later answers are lost,
        // because the pipeline is gone.
        if (!r.ok)
            throw DatabaseError(r.error.toStdString(), r.sqlState);
        values << r.firstValue;
    }
    return values;
}

QByteArray GateStatements::runRaw(const char *name, const QList<db::RawParameter> &parameters)
{
    // Unlike queued answers, errors from a direct run are prefixed with the statement's name.
    const db::RawResult r = raw(name).run(parameters);
    if (!r.ok)
        throw DatabaseError(QStringLiteral("%1: %2").arg(QLatin1String(name), r.error).toStdString(), r.sqlState);
    return r.firstValue;
}

void GateStatements::run(QSqlQuery &query)
{
    if (!query.exec())
        throw DatabaseError(db::errorText(query.lastError()).toStdString(), query.lastError().nativeErrorCode());
}

}  // namespace vlm
