// Runs the schema upgrade on one database of the test server, for the test
// script: vlm_upgradedb SOCKET-FOLDER PORT ROLE DATABASE. Says what
// happened on one line; the exit status is 0 only when it upgraded.
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <cstdio>

#include "schemaupgrade.h"

// Opens a named PostgreSQL connection from the four arguments, hands it to SchemaUpgrade, and maps
// the returned outcome to one message and an exit status: 2 for bad usage, 1 for every other
// failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The argument list includes the program name, so five entries means exactly four arguments.
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: vlm_upgradedb SOCKET-FOLDER PORT ROLE DATABASE\n");
        return 2;
    }
    using vlm::schema::SchemaUpgrade;
    SchemaUpgrade::Result result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("upgrade"));
        // The socket folder goes in as the host name, since libpq reads a path there as a Unix
        // socket directory.
        db.setHostName(args.at(1));
        db.setPort(args.at(2).toInt());
        db.setUserName(args.at(3));
        db.setDatabaseName(args.at(4));
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return 1;
        }
        result = SchemaUpgrade(db).run();
        db.close();
    }
    // The inner block has already destroyed the only handle, so removal does not find the
    // connection still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("upgrade"));
    switch (result.outcome) {
    case SchemaUpgrade::Outcome::Upgraded:
        std::printf("upgraded\n");
        return 0;
    case SchemaUpgrade::Outcome::MissingRights:
        std::fprintf(stderr, "missing rights: create %s; grant %s; owners %s\n",
                     qPrintable(result.createRoles.join(QLatin1Char(','))),
                     qPrintable(result.grantRoles.join(QLatin1Char(','))),
                     qPrintable(result.objectOwners.join(QLatin1Char(','))));
        return 1;
    case SchemaUpgrade::Outcome::Newer:
        std::fprintf(stderr, "the database is newer (%g, revision %d)\n", result.databaseVersion,
                     result.databaseRevision);
        return 1;
    // Failed leaves the switch to print the upgrade's error text below.
    case SchemaUpgrade::Outcome::Failed:
        break;
    }
    std::fprintf(stderr, "%s\n", qPrintable(result.error));
    return 1;
}
