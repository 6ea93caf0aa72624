#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include "db/connection.h"

// A database for one test, as the template that the test script built from
// shared/sql left it. The connection to the private server comes from the
// environment:
//   VLM_TEST_PGHOST      socket folder of the server
//   VLM_TEST_PGPORT      its port
//   VLM_TEST_SUPERUSER   a superuser role that may create databases
//   VLM_TEST_TEMPLATE    the template database
//
// Copying the template costs more than a second, so a test program copies
// it once and hands the copy to its next test when the last one is done:
// when this object ends, the copy's sessions are ended, objects the test
// added (tables, functions, triggers) are dropped, every table whose rows
// changed is emptied and filled again with the template's rows (with the
// tables that refer to it), and the sequences are set back. A copy where
// the test changed anything else the server keeps per database (a table
// or function of the template, rights, triggers switched off, database
// settings, prepared transactions) is dropped, and the next test gets a
// new copy. So a test sees the template's rows, objects and rights, as
// with a copy of its own; only the server's statistics of the tables and
// the dead rows they hold may differ.
//
// A test that needs a copy nobody used before states it with
// VLM_TEST_OWN_DATABASE (or TestDatabase(TestDatabase::OwnCopy)).
// VLM_TEST_FRESH_DATABASES=1 in the environment gives every test a copy of
// its own, to tell a fault of the reuse from one of the test.
class TestDatabase
{
public:
    enum Kind {
        Reused,   // a copy the program used before, reset to the template
        OwnCopy,  // a new copy, dropped at the end
    };

    explicit TestDatabase(Kind kind = Reused);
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
    bool m_reusable = false;
    QString m_error;
    QString m_name;
    QStringList m_connections;
};

// Runs one statement with positional values; fails the test on error.
QSqlQuery execOrFail(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

// Runs a statement and returns the first column of its first row.
QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

#define VLM_TEST_DATABASE_OF_KIND(var, kind)                                           \
    if (!TestDatabase::configured())                                                   \
        QSKIP("no test server: run the test script, which starts one");                \
    TestDatabase var(kind);                                                            \
    QVERIFY2(var.isValid(), qPrintable(var.error()))

#define VLM_TEST_DATABASE(var) VLM_TEST_DATABASE_OF_KIND(var, TestDatabase::Reused)
#define VLM_TEST_OWN_DATABASE(var) VLM_TEST_DATABASE_OF_KIND(var, TestDatabase::OwnCopy)
