/*
 * Gives a test its own PostgreSQL database, a copy of a template named in the environment, and
 * drops the copy when the object ends. Statements that create or drop databases go through
 * adminExec, which opens a short superuser connection to the postgres database for each one. The
 * test's connections come from connect() and are named after the copy with a running index, so
 * db() finds the first and the destructor closes and removes each before the drop.
 */
#include "testdatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlError>
#include <QTest>

namespace {

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// Shared by adminExec and the constructor; fetchAndAddRelaxed gives each caller a distinct number,
// also across threads, so names made in one process differ.
QAtomicInt counter;

// Doubles inner double quotes and wraps the name in them, e.g. ab"c becomes "ab""c", so any
// database name can stand in CREATE and DROP.
QString quoteIdent(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Runs one administrative statement on the server's maintenance database.
bool adminExec(const QString &sql, QString *error)
{
    const QString connName = QStringLiteral("vlm_test_admin_%1").arg(counter.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        // The handle lives only in this block: removeDatabase below must find no handle to the
        // connection left, or Qt warns that it is still in use.
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connName);
        admin.setHostName(env("VLM_TEST_PGHOST"));
        admin.setPort(env("VLM_TEST_PGPORT").toInt());
        admin.setUserName(env("VLM_TEST_SUPERUSER"));
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (!admin.open()) {
            *error = admin.lastError().text();
        } else {
            QSqlQuery q(admin);
            ok = q.exec(sql);
            if (!ok)
                *error = q.lastError().text();
        }
        admin.close();
    }
    QSqlDatabase::removeDatabase(connName);
    return ok;
}

}  // namespace

bool TestDatabase::configured()
{
    return !env("VLM_TEST_PGHOST").isEmpty() && !env("VLM_TEST_TEMPLATE").isEmpty();
}

QString TestDatabase::defaultTemplate()
{
    if (!env("VLM_TEST_ON_UPGRADED").isEmpty())
        return env("VLM_TEST_UPGRADED_TEMPLATE");
    return env("VLM_TEST_TEMPLATE");
}

TestDatabase::TestDatabase()
    : TestDatabase(defaultTemplate())
{
}

TestDatabase::TestDatabase(const QString &templateName)
{
    if (!configured()) {
        m_error = QStringLiteral("no test server configured");
        return;
    }
    if (templateName.isEmpty()) {
        m_error = QStringLiteral("the test script built no template for this run");
        return;
    }
    // Process id, shared counter and a random number below 1000000, e.g. vlmtest_4242_3_517203,
    // keep the copies of parallel programs and of one program's successive tests apart.
    m_name = QStringLiteral("vlmtest_%1_%2_%3")
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter.fetchAndAddRelaxed(1))
                 .arg(QRandomGenerator::global()->bounded(1000000));
    // Several test programs may copy the template at once; the server
    // refuses a copy while another one reads it, so try again briefly.
    // FILE_COPY copies the template's files instead of writing every block
    // to the WAL: for a template this small it is the cheaper way (about
    // 0.23 s against 0.37 s a copy here, and a third less with six programs
    // copying while others write).
    for (int attempt = 0; attempt < 50; ++attempt) {
        m_error.clear();
        if (adminExec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY")
                          .arg(quoteIdent(m_name), quoteIdent(templateName)),
                      &m_error)) {
            m_valid = true;
            break;
        }
        // Only the busy-template error is retried, 50 times at 100 ms, about five seconds in all;
        // any other error ends the loop with m_valid false.
        if (!m_error.contains(QLatin1String("being accessed by other users")))
            break;
        QTest::qWait(100);
    }
    // The first connection, as the superuser, opens here so db() has one; if it fails, connect()
    // has put its error in m_error and the object reports itself invalid.
    if (m_valid && !connect().isOpen())
        m_valid = false;
}

TestDatabase::~TestDatabase()
{
    for (const QString &c : std::as_const(m_connections)) {
        {
            QSqlDatabase db = QSqlDatabase::database(c, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(c);
    }
    if (!m_name.isEmpty() && m_valid) {
        QString error;
        // WITH (FORCE) ends sessions still on the copy; an error of the drop is ignored.
        adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoteIdent(m_name)), &error);
    }
}

vlm::db::ConnectionSettings TestDatabase::tcpSettings(const QString &role, const QString &password) const
{
    vlm::db::ConnectionSettings s;
    s.server = QStringLiteral("127.0.0.1:") + env("VLM_TEST_PGPORT");
    s.database = m_name;
    s.user = role;
    s.password = password;
    s.applicationName = QStringLiteral("Velmora tests");
    return s;
}

void TestDatabase::configure(QSqlDatabase &db, const QString &role) const
{
    vlm::db::ConnectionSettings s;
    s.server = env("VLM_TEST_PGHOST");
    s.database = m_name;
    s.user = role.isEmpty() ? env("VLM_TEST_SUPERUSER") : role;
    s.applicationName = QStringLiteral("Velmora tests");
    vlm::db::configure(db, s);
    db.setPort(env("VLM_TEST_PGPORT").toInt());
}

QSqlDatabase TestDatabase::connect(const QString &role)
{
    // The suffix counts earlier connections, so the first is c0, and names stay unique because the
    // list only grows.
    const QString connName = QStringLiteral("%1_c%2").arg(m_name).arg(m_connections.size());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connName);
    // Recorded before opening, so a connection that fails to open is still removed by the
    // destructor.
    m_connections << connName;
    configure(db, role);
    if (!db.open())
        m_error = db.lastError().text();
    return db;
}

QSqlDatabase TestDatabase::db() const
{
    return m_connections.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_connections.first(), false);
}

QSqlQuery execOrFail(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    // Statements without values run unprepared: the server prepares only
    // queries and data changes, not SET and the like.
    bool ok = values.isEmpty() ? q.exec(sql) : q.prepare(sql);
    if (ok && !values.isEmpty()) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
    }
    if (!ok)
        QTest::qFail(qPrintable(QStringLiteral("%1\n  in: %2").arg(q.lastError().text(), sql)), __FILE__, __LINE__);
    return q;
}

QVariant scalar(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q = execOrFail(db, sql, values);
    return q.next() ? q.value(0) : QVariant();
}
