#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vlm::schema {

// Brings a database made by any earlier version of the desk to the schema
// this program builds, in one transaction on the connection it is given:
// it runs the schema files that create.sql includes, in create.sql's order
// (the roles, the steps for tables of earlier versions, the functions,
// triggers and rights, the ownership), and stamps the version and the
// revision. Whatever it cannot do leaves the database as it was: rights
// the login lacks are named before anything is changed, and a database of
// a newer program is left alone.
//
// It works with the login's own rights, as create.sql does: the login is
// a superuser, or a member of both owner roles (vlm_owner, vlm_loginowner),
// or, for a database made before those roles, the role that owns its
// objects with CREATEROLE. Objects it creates are handed to the owners.
class SchemaUpgrade
{
public:
    enum class Outcome {
        Upgraded,
        MissingRights,  // nothing was changed; see missingRoles etc.
        Newer,          // the database is newer than this program
        Failed          // a statement failed; see error
    };

    struct Result {
        Outcome outcome = Outcome::Failed;
        // MissingRights: owner roles to be granted to the login...
        QStringList grantRoles;
        // ...owner roles that do not exist and that the login may not create...
        QStringList createRoles;
        // ...and roles owning objects of the schema the login cannot hand over.
        QStringList objectOwners;
        // The login the rights were checked for.
        QString login;
        // Newer: what the database holds.
        double databaseVersion = 0;
        int databaseRevision = 0;
        // Failed: the server's text (or "no connection"), and whether the
        // server refused a right (SQLSTATE 42501).
        QString error;
        bool rightRefused = false;
    };

    explicit SchemaUpgrade(QSqlDatabase db);

    Result run();

private:
    static Result fail(const QString &error, const QString &sqlState = QString());

    QSqlDatabase m_db;
};

}  // namespace vlm::schema
