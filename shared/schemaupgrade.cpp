#include "schemaupgrade.h"

#include <QSqlError>
#include <QSqlQuery>

#include "db/command.h"
#include "db/connection.h"
#include "db/statements.h"
#include "db/transaction.h"
#include "fixedids.h"
#include "schema.h"

static void initUpgradeStatements()
{
    Q_INIT_RESOURCE(schemastatements);
}

namespace vlm::schema {

namespace {
const QString Area = QStringLiteral("schema");
const QString InsufficientPrivilege = QStringLiteral("42501");
}  // namespace

SchemaUpgrade::SchemaUpgrade(QSqlDatabase db)
    : m_db(std::move(db))
{
    initUpgradeStatements();
}

SchemaUpgrade::Result SchemaUpgrade::fail(const QString &error, const QString &sqlState)
{
    Result result;
    result.outcome = Outcome::Failed;
    result.error = error;
    result.rightRefused = sqlState == InsufficientPrivilege;
    return result;
}

SchemaUpgrade::Result SchemaUpgrade::run()
{
    // Every return before the commit rolls back.
    db::Transaction transaction(m_db);
    if (!transaction.isActive())
        return fail(db::errorText(transaction.lastError()));
    const auto failed = [](const QSqlQuery &query) {
        return fail(db::errorText(query.lastError()), query.lastError().nativeErrorCode());
    };

    QSqlQuery query(m_db);
    // SET is never prepared: run as it stands.
    if (!query.exec(db::statement(Area, QStringLiteral("UpgradeSearchPath"))))
        return failed(query);

    // The rights first: a refusal names what is missing and changes nothing.
    QString error;
    if (!db::run(query, Area, QStringLiteral("UpgradeRights"), {}, &error))
        return fail(error, query.lastError().nativeErrorCode());
    Result missing;
    missing.outcome = Outcome::MissingRights;
    while (query.next()) {
        const QString kind = query.value(0).toString();
        const QString name = query.value(1).toString();
        missing.login = query.value(2).toString();
        if (kind == QLatin1String("create"))
            missing.createRoles << name;
        else if (kind == QLatin1String("member"))
            missing.grantRoles << name;
        else
            missing.objectOwners << name;
    }
    if (!missing.createRoles.isEmpty() || !missing.grantRoles.isEmpty() || !missing.objectOwners.isEmpty())
        return missing;

    // A database of a newer program keeps its newer functions. The rows
    // stay locked, so a second upgrade waits for this one.
    Result newer;
    newer.outcome = Outcome::Newer;
    if (!db::run(query, Area, QStringLiteral("DBVersion"), {}, &error))
        return fail(error, query.lastError().nativeErrorCode());
    if (query.next() && !query.value(0).isNull())
        newer.databaseVersion = query.value(0).toDouble();
    if (!db::run(query, Area, QStringLiteral("HasRevision"), {}, &error))
        return fail(error, query.lastError().nativeErrorCode());
    if (query.next() && query.value(0).toBool()) {
        if (!db::run(query, Area, QStringLiteral("SchemaRevision"), {}, &error))
            return fail(error, query.lastError().nativeErrorCode());
        if (query.next())
            newer.databaseRevision = query.value(0).toInt();
    }
    if (newer.databaseVersion > DatabaseVersion + 1e-9 || newer.databaseRevision > Revision)
        return newer;

    // The version is stamped before the files run: the last of them takes
    // back the owner rights a role with CREATEROLE lent itself.
    if (!db::run(query, Area, QStringLiteral("SetDBVersion"), {}, &error))
        return fail(error, query.lastError().nativeErrorCode());

    const QStringList files = includedFiles();
    if (files.isEmpty())
        return fail(QStringLiteral("The program carries no schema files."));
    for (const QString &name : files) {
        const QString text = fileText(name);
        if (text.isEmpty())
            return fail(QStringLiteral("The schema file %1 is missing from the program.").arg(name));
        const db::RawResult ran = db::runScript(m_db, text);
        if (!ran.ok)
            return fail(ran.error, ran.sqlState);
    }
    if (!transaction.commit())
        return fail(db::errorText(transaction.lastError()));
    Result done;
    done.outcome = Outcome::Upgraded;
    return done;
}

}  // namespace vlm::schema
