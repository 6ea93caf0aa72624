#include "testdatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QTest>
#include <QThread>

#include <functional>
#include <vector>

namespace {

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QAtomicInt counter;

QString quoteIdent(const QString &name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Runs `sql` with positional `values`; the query is left on its result.
bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error)
{
    bool ok = values.isEmpty() ? q.exec(sql) : q.prepare(sql);
    if (ok && !values.isEmpty()) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
    }
    if (!ok && error)
        *error = QStringLiteral("%1\n  in: %2").arg(q.lastError().text(), sql.left(300));
    return ok;
}

bool run(QSqlDatabase db, const QString &sql, QString *error, const QVariantList &values = {})
{
    QSqlQuery q(db);
    return run(q, sql, values, error);
}

// Runs `work` on a superuser connection of its own to `database`.
bool withConnection(const QString &database, const std::function<bool(QSqlDatabase)> &work, QString *error)
{
    const QString connName = QStringLiteral("vlm_test_admin_%1").arg(counter.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connName);
        db.setHostName(env("VLM_TEST_PGHOST"));
        db.setPort(env("VLM_TEST_PGPORT").toInt());
        db.setUserName(env("VLM_TEST_SUPERUSER"));
        db.setDatabaseName(database);
        if (!db.open())
            *error = db.lastError().text();
        else
            ok = work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(connName);
    return ok;
}

// Runs one administrative statement on the server's maintenance database.
bool adminExec(const QString &sql, QString *error)
{
    return withConnection(QStringLiteral("postgres"), [&](QSqlDatabase db) { return run(db, sql, error); }, error);
}

// Copies the template into a new database `name`. Several test programs
// may copy it at once; the server refuses a copy while another one reads
// the template, so try again briefly.
bool copyTemplate(const QString &name, QString *error)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        error->clear();
        if (adminExec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                          .arg(quoteIdent(name), quoteIdent(env("VLM_TEST_TEMPLATE"))),
                      error))
            return true;
        if (!error->contains(QLatin1String("being accessed by other users")))
            return false;
        QTest::qWait(100);
    }
    return false;
}

void dropDatabase(const QString &name)
{
    QString error;
    adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoteIdent(name)), &error);
}

// --- reuse of a copy ------------------------------------------------------------
//
// What a test changed is told by the transaction ids of the rows: every row
// a later transaction writes (in a table or in the system catalogs of the
// database) carries a newer id in xmin than the one taken when the copy was
// last clean; a removed row shows in the row counts. Test servers are new
// clusters, far from transaction id wraparound.

// Namespaces of the schema's objects: every system namespace starts "pg_".
const char UserNamespace[] = "n.nspname <> 'information_schema' AND n.nspname !~ '^pg_'";

// What the template holds, read once from a new copy.
struct Template
{
    struct Table
    {
        qint64 oid = 0;
        QString name;     // qualified and quoted
        QString columns;  // the columns an insert may write
        qint64 rows = 0;
        QString data;     // array_agg(row) as text, in the copy's physical order
    };
    bool read = false;
    std::vector<Table> tables;
    QHash<qint64, int> tableIndex;          // by oid
    QMultiHash<int, int> referencedBy;      // table index -> tables with a foreign key to it
    QStringList sequences;                  // qualified and quoted
    QStringList sequenceValues;             // "last_value:is_called"
    QSet<qint64> relations, routines, triggers;  // oids of the template's objects
    QStringList catalogs;                   // per-database catalogs whose rows are checked
    QString tableCheck;                     // count and newer rows of every table
    QString sequenceCheck;                  // value of every sequence
};

struct Baseline
{
    qint64 xid = 0;
    qint64 catalogRows = 0;
};

struct PooledCopy
{
    QString name;
    Baseline baseline;
};

QMutex poolMutex;
Template templ;
std::vector<PooledCopy> pool;          // copies ready for the next test
QHash<QString, Baseline> inUse;        // copies handed out, by name
bool cleanupRegistered = false;

QStringList column(QSqlDatabase db, const QString &sql, QString *error, bool *ok)
{
    QStringList out;
    QSqlQuery q(db);
    *ok = *ok && run(q, sql, {}, error);
    while (*ok && q.next())
        out << q.value(0).toString();
    return out;
}

bool readTemplate(QSqlDatabase db, QString *error)
{
    Template t;
    bool ok = true;
    QSqlQuery q(db);
    ok = run(q,
             QStringLiteral("SELECT c.oid, pg_catalog.format('%I.%I', n.nspname, c.relname), "
                            "(SELECT pg_catalog.string_agg(pg_catalog.quote_ident(a.attname), ',' ORDER BY a.attnum) "
                            "FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND a.attnum > 0 "
                            "AND NOT a.attisdropped AND a.attgenerated = '') "
                            "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE c.relkind = 'r' AND %1 ORDER BY c.oid")
                 .arg(QLatin1String(UserNamespace)),
             {}, error);
    while (ok && q.next()) {
        Template::Table table;
        table.oid = q.value(0).toLongLong();
        table.name = q.value(1).toString();
        table.columns = q.value(2).toString();
        t.tableIndex.insert(table.oid, int(t.tables.size()));
        t.tables.push_back(table);
    }
    QStringList checks;
    for (size_t i = 0; ok && i < t.tables.size(); ++i) {
        Template::Table &table = t.tables[i];
        QSqlQuery rows(db);
        ok = run(rows, QStringLiteral("SELECT count(*), pg_catalog.array_agg(t)::text FROM %1 t").arg(table.name), {}, error)
             && rows.next();
        if (ok) {
            table.rows = rows.value(0).toLongLong();
            table.data = rows.value(1).toString();
        }
        checks << QStringLiteral("SELECT %1, count(*), count(*) FILTER (WHERE xmin::text::bigint > (SELECT x FROM b)) FROM %2")
                      .arg(i)
                      .arg(table.name);
    }
    t.tableCheck = QStringLiteral("WITH b AS (SELECT ?::bigint AS x) ") + checks.join(QLatin1String(" UNION ALL "));

    QSqlQuery fk(db);
    ok = ok && run(fk, QStringLiteral("SELECT conrelid, confrelid FROM pg_catalog.pg_constraint WHERE contype = 'f'"), {}, error);
    while (ok && fk.next()) {
        const int from = t.tableIndex.value(fk.value(0).toLongLong(), -1);
        const int to = t.tableIndex.value(fk.value(1).toLongLong(), -1);
        if (from >= 0 && to >= 0 && from != to)
            t.referencedBy.insert(to, from);
    }

    t.sequences = column(db,
                         QStringLiteral("SELECT pg_catalog.format('%I.%I', n.nspname, c.relname) FROM pg_catalog.pg_class c "
                                        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                        "WHERE c.relkind = 'S' AND %1 ORDER BY c.oid")
                             .arg(QLatin1String(UserNamespace)),
                         error, &ok);
    QStringList values;
    for (int i = 0; i < t.sequences.size(); ++i)
        values << QStringLiteral("SELECT %1, last_value || ':' || is_called FROM %2").arg(i).arg(t.sequences.at(i));
    t.sequenceCheck = values.isEmpty() ? QString() : values.join(QLatin1String(" UNION ALL ")) + QLatin1String(" ORDER BY 1");
    if (ok && !t.sequenceCheck.isEmpty()) {
        QSqlQuery s(db);
        ok = run(s, t.sequenceCheck, {}, error);
        while (ok && s.next())
            t.sequenceValues << s.value(1).toString();
    }

    const auto oids = [&](const QString &sql) {
        QSet<qint64> set;
        for (const QString &oid : column(db, sql, error, &ok))
            set.insert(oid.toLongLong());
        return set;
    };
    t.relations = oids(QStringLiteral("SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                      "ON n.oid = c.relnamespace WHERE %1").arg(QLatin1String(UserNamespace)));
    t.routines = oids(QStringLiteral("SELECT p.oid FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
                                     "ON n.oid = p.pronamespace WHERE %1").arg(QLatin1String(UserNamespace)));
    t.triggers = oids(QStringLiteral("SELECT oid FROM pg_catalog.pg_trigger"));
    // Statistics change whenever the server analyses a table; temporary
    // namespaces stay once a session made one.
    t.catalogs = column(db,
                        QStringLiteral("SELECT c.oid::regclass::text FROM pg_catalog.pg_class c "
                                       "WHERE c.relnamespace = 'pg_catalog'::regnamespace AND c.relkind = 'r' "
                                       "AND NOT c.relisshared AND c.relname NOT IN "
                                       "('pg_statistic', 'pg_statistic_ext_data', 'pg_namespace') ORDER BY 1"),
                        error, &ok);
    if (ok) {
        t.read = true;
        templ = t;
    }
    return ok;
}

// Rows of the database's catalogs and how many of them are newer than
// `xid`; for the database's own row and settings too.
bool catalogState(QSqlDatabase db, qint64 xid, qint64 *rows, qint64 *newer, QString *error)
{
    // age() counts back from the current transaction: a row is newer than
    // `xid` when its own age is smaller. Frozen rows have the largest age.
    const QString newerRows = QStringLiteral("count(*) FILTER (WHERE pg_catalog.age(xmin) < (SELECT a FROM b))");
    QStringList parts;
    for (const QString &catalog : std::as_const(templ.catalogs))
        parts << QStringLiteral("SELECT count(*) AS n, %1 AS newer FROM %2").arg(newerRows, catalog);
    parts << QStringLiteral("SELECT count(*), %1 FROM pg_catalog.pg_namespace WHERE nspname !~ '^pg_(toast_)?temp_'")
                 .arg(newerRows);
    parts << QStringLiteral("SELECT count(*), %1 FROM pg_catalog.pg_database WHERE datname = current_database()")
                 .arg(newerRows);
    parts << QStringLiteral("SELECT count(*), %1 FROM pg_catalog.pg_db_role_setting WHERE setdatabase = "
                            "(SELECT oid FROM pg_catalog.pg_database WHERE datname = current_database())")
                 .arg(newerRows);
    parts << QStringLiteral("SELECT count(*), count(*) FROM pg_catalog.pg_prepared_xacts WHERE database = current_database()");
    QSqlQuery q(db);
    if (!run(q,
             QStringLiteral("WITH b AS (SELECT pg_catalog.age(?::text::xid) AS a) "
                            "SELECT sum(n)::bigint, sum(newer)::bigint FROM (%1) s")
                 .arg(parts.join(QLatin1String(" UNION ALL "))),
             {xid}, error)
        || !q.next())
        return false;
    *rows = q.value(0).toLongLong();
    *newer = q.value(1).toLongLong();
    return true;
}

// A new transaction id: rows written from now on are newer than it. With
// `countRows` the catalogs' rows are counted; a reset leaves their number
// as it found it.
bool takeBaseline(QSqlDatabase db, Baseline *baseline, QString *error, bool countRows = true)
{
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT pg_catalog.pg_current_xact_id()::text::bigint % 4294967296"), {}, error) || !q.next())
        return false;
    baseline->xid = q.value(0).toLongLong();
    qint64 newer = 0;
    return !countRows || catalogState(db, baseline->xid, &baseline->catalogRows, &newer, error);
}

// Ends every other session of the database and waits until they are gone,
// with their temporary objects.
bool endSessions(QSqlDatabase db, QString *error)
{
    const QString others = QStringLiteral("FROM pg_catalog.pg_stat_activity WHERE datname = current_database() "
                                          "AND pid <> pg_catalog.pg_backend_pid() AND backend_type = 'client backend'");
    if (!run(db, QStringLiteral("SELECT pg_catalog.pg_terminate_backend(pid) ") + others, error))
        return false;
    for (int i = 0; i < 500; ++i) {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("SELECT count(*) ") + others, {}, error) || !q.next())
            return false;
        if (q.value(0).toInt() == 0)
            return true;
        QThread::msleep(10);
    }
    *error = QStringLiteral("sessions of the test did not end");
    return false;
}

// Drops what the test added to the schema: triggers, tables, views,
// sequences and functions that the template does not hold.
bool dropAdditions(QSqlDatabase db, qint64 xid, QString *error)
{
    struct Addition
    {
        qint64 oid;
        QString drop;
    };
    const auto additions = [&](const QString &sql, const QSet<qint64> &known, QList<Addition> *out) {
        QSqlQuery q(db);
        if (!run(q, sql, {xid}, error))
            return false;
        while (q.next())
            if (!known.contains(q.value(0).toLongLong()))
                out->append({q.value(0).toLongLong(), q.value(1).toString()});
        return true;
    };
    QList<Addition> drops;
    const bool ok =
        additions(QStringLiteral("SELECT t.oid, pg_catalog.format('DROP TRIGGER IF EXISTS %I ON %s', t.tgname, "
                                 "t.tgrelid::regclass) FROM pg_catalog.pg_trigger t WHERE NOT t.tgisinternal "
                                 "AND t.xmin::text::bigint > ?"),
                  templ.triggers, &drops)
        && additions(QStringLiteral("SELECT c.oid, pg_catalog.format('DROP %s IF EXISTS %I.%I CASCADE', "
                                    "CASE c.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW' "
                                    "WHEN 'S' THEN 'SEQUENCE' WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END, "
                                    "n.nspname, c.relname) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                                    "ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'S', 'f') "
                                    "AND %1 AND c.xmin::text::bigint > ? "
                                    // A table's own sequences go with it.
                                    "ORDER BY c.relkind = 'S', c.oid")
                         .arg(QLatin1String(UserNamespace)),
                     templ.relations, &drops)
        && additions(QStringLiteral("SELECT p.oid, pg_catalog.format('DROP ROUTINE IF EXISTS %s CASCADE', "
                                    "p.oid::regprocedure) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
                                    "ON n.oid = p.pronamespace WHERE p.prokind IN ('f', 'p') AND %1 "
                                    "AND p.xmin::text::bigint > ?")
                         .arg(QLatin1String(UserNamespace)),
                     templ.routines, &drops);
    if (!ok)
        return false;
    for (const Addition &a : std::as_const(drops))
        if (!run(db, a.drop, error))
            return false;
    return true;
}

// Fills every table whose rows changed after `xid` with the template's rows
// again, with the tables that refer to it, and sets the sequences back.
bool restoreRows(QSqlDatabase db, qint64 xid, QString *error)
{
    QSqlQuery q(db);
    if (!run(q, templ.tableCheck, {xid}, error))
        return false;
    QList<int> changed;
    while (q.next()) {
        const int i = q.value(0).toInt();
        if (q.value(1).toLongLong() != templ.tables[i].rows || q.value(2).toLongLong() > 0)
            changed << i;
    }
    QSet<int> emptied;
    while (!changed.isEmpty()) {
        const int i = changed.takeLast();
        if (emptied.contains(i))
            continue;
        emptied.insert(i);
        changed << templ.referencedBy.values(i);
    }
    if (!emptied.isEmpty()) {
        QStringList names;
        for (int i : std::as_const(emptied))
            names << templ.tables[i].name;
        if (!run(db, QStringLiteral("TRUNCATE ") + names.join(QLatin1String(", ")), error))
            return false;
        for (int i : std::as_const(emptied)) {
            const Template::Table &table = templ.tables[i];
            if (table.rows > 0
                && !run(db,
                        QStringLiteral("INSERT INTO %1 (%2) OVERRIDING SYSTEM VALUE SELECT %2 FROM pg_catalog.unnest(?::%1[])")
                            .arg(table.name, table.columns),
                        error, {table.data}))
                return false;
        }
        // Every table holds the template's number of rows again.
        QSqlQuery check(db);
        if (!run(check, templ.tableCheck, {xid}, error))
            return false;
        while (check.next())
            if (check.value(1).toLongLong() != templ.tables[check.value(0).toInt()].rows) {
                *error = QStringLiteral("%1 was not restored").arg(templ.tables[check.value(0).toInt()].name);
                return false;
            }
    }
    if (templ.sequenceCheck.isEmpty())
        return true;
    QSqlQuery s(db);
    if (!run(s, templ.sequenceCheck, {}, error))
        return false;
    QStringList resets;
    while (s.next()) {
        const int i = s.value(0).toInt();
        if (s.value(1).toString() != templ.sequenceValues.at(i))
            resets << QStringLiteral("pg_catalog.setval('%1', %2, %3)")
                          .arg(QString(templ.sequences.at(i)).replace(QLatin1Char('\''), QLatin1String("''")),
                               templ.sequenceValues.at(i).section(QLatin1Char(':'), 0, 0),
                               templ.sequenceValues.at(i).section(QLatin1Char(':'), 1, 1));
    }
    return resets.isEmpty() || run(db, QStringLiteral("SELECT ") + resets.join(QLatin1String(", ")), error);
}

// Brings a copy a test used back to the template's state; false (the copy
// is then dropped) where that cannot be told or done.
bool resetCopy(const QString &name, Baseline *baseline, QString *error)
{
    return withConnection(
        name,
        [&](QSqlDatabase db) {
            if (!endSessions(db, error))
                return false;
            // Replica mode: no trigger of the schema and no foreign key check
            // fires while rows are put back as they were.
            if (!run(db, QStringLiteral("BEGIN"), error)
                || !run(db, QStringLiteral("SET LOCAL session_replication_role = replica"), error)
                || !dropAdditions(db, baseline->xid, error)) {
                run(db, QStringLiteral("ROLLBACK"), error);
                return false;
            }
            qint64 rows = 0;
            qint64 newer = 0;
            if (!catalogState(db, baseline->xid, &rows, &newer, error) || rows != baseline->catalogRows || newer > 0
                || !restoreRows(db, baseline->xid, error) || !run(db, QStringLiteral("COMMIT"), error)) {
                QString ignored;
                run(db, QStringLiteral("ROLLBACK"), &ignored);
                return false;
            }
            return takeBaseline(db, baseline, error, false);
        },
        error);
}

void dropPool()
{
    QMutexLocker lock(&poolMutex);
    for (const PooledCopy &copy : pool)
        dropDatabase(copy.name);
    pool.clear();
}

bool freshOnly()
{
    return qEnvironmentVariableIntValue("VLM_TEST_FRESH_DATABASES") != 0;
}

}  // namespace

bool TestDatabase::configured()
{
    return !env("VLM_TEST_PGHOST").isEmpty() && !env("VLM_TEST_TEMPLATE").isEmpty();
}

TestDatabase::TestDatabase(Kind kind)
{
    if (!configured()) {
        m_error = QStringLiteral("no test server configured");
        return;
    }
    const bool reuse = kind == Reused && !freshOnly();
    if (reuse) {
        QMutexLocker lock(&poolMutex);
        if (!pool.empty()) {
            const PooledCopy copy = pool.back();
            pool.pop_back();
            inUse.insert(copy.name, copy.baseline);
            m_name = copy.name;
            m_reusable = true;
            m_valid = true;
        }
    }
    if (!m_valid) {
        m_name = QStringLiteral("vlmtest_%1_%2_%3")
                     .arg(QCoreApplication::applicationPid())
                     .arg(counter.fetchAndAddRelaxed(1))
                     .arg(QRandomGenerator::global()->bounded(1000000));
        m_valid = copyTemplate(m_name, &m_error);
        if (m_valid && reuse) {
            // A copy that cannot be read is used once, as a copy of its own.
            QString ignored;
            QMutexLocker lock(&poolMutex);
            Baseline baseline;
            m_reusable = withConnection(
                m_name,
                [&](QSqlDatabase db) {
                    return (templ.read || readTemplate(db, &ignored)) && takeBaseline(db, &baseline, &ignored);
                },
                &ignored);
            if (m_reusable) {
                inUse.insert(m_name, baseline);
                if (!cleanupRegistered) {
                    cleanupRegistered = true;
                    qAddPostRoutine(dropPool);
                }
            } else {
                qWarning("test database %s is not reused: %s", qPrintable(m_name), qPrintable(ignored));
            }
        }
    }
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
    if (m_name.isEmpty() || !m_valid)
        return;
    if (m_reusable) {
        Baseline baseline;
        {
            QMutexLocker lock(&poolMutex);
            baseline = inUse.take(m_name);
        }
        QString error;
        QElapsedTimer timer;
        timer.start();
        const bool reset = resetCopy(m_name, &baseline, &error);
        // VLM_TEST_DEBUG=1: what each reset cost, and why a copy was dropped.
        if (qEnvironmentVariableIsSet("VLM_TEST_DEBUG"))
            qWarning("reset of %s: %s in %lld ms %s", qPrintable(m_name), reset ? "done" : "refused", timer.elapsed(),
                     qPrintable(error));
        if (reset) {
            QMutexLocker lock(&poolMutex);
            pool.push_back({m_name, baseline});
            return;
        }
    }
    dropDatabase(m_name);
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
    // Names unique in the program: a reused copy keeps its database name.
    const QString connName = QStringLiteral("%1_c%2").arg(m_name).arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connName);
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
