#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "db/connection.h"

// A database of its own for one test, copied from the template that the
// test script built from shared/sql. The connection to the private server
// comes from the environment:
//   VLM_TEST_PGHOST      socket folder of the server
//   VLM_TEST_PGPORT      its port
//   VLM_TEST_SUPERUSER   a superuser role that may create databases
//   VLM_TEST_TEMPLATE    the template database
//   VLM_TEST_UPGRADED_TEMPLATE  a template made by the first schema of the
//                        desk and brought up to date by the schema upgrade;
//                        a test run with VLM_TEST_ON_UPGRADED=1 copies it
//                        in place of the other
class TestDatabase
{
public:
    TestDatabase();
    // A copy of the named template database.
    explicit TestDatabase(const QString &templateName);

    // The template an ordinary TestDatabase copies, empty when there is none.
    static QString defaultTemplate();
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // False when the environment names no server; the test then skips.
    static bool configured();

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    QString name() const { return m_name; }

    // Puts the settings for this database as `role` (the superuser when
    // empty) on a connection: the socket folder, where the test server
    // trusts every role. For connections made in other threads.
    void configure(QSqlDatabase &db, const QString &role = QString()) const;

    // Settings to reach this database as `role` over TCP on loopback, where
    // the server asks for passwords.
    vlm::db::ConnectionSettings tcpSettings(const QString &role, const QString &password) const;

    // A new open connection as `role`; closed and removed with this object.
    QSqlDatabase connect(const QString &role = QString());

    // The first connection, as the superuser.
    QSqlDatabase db() const;

private:
    bool m_valid = false;
    QString m_error;
    QString m_name;
    QStringList m_connections;
};

// Runs one statement with positional values; fails the test on error.
QSqlQuery execOrFail(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

// Runs a statement and returns the first column of its first row.
QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

#define VLM_TEST_DATABASE(var)                                                         \
    if (!TestDatabase::configured())                                                   \
        QSKIP("no test server: run the test script, which starts one");                \
    TestDatabase var;                                                                  \
    QVERIFY2(var.isValid(), qPrintable(var.error()))
