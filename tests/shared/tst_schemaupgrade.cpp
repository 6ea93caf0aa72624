// The schema upgrade without a window: it runs every file that create.sql
// includes, brings a database of the desk's first schema to what a new
// database is, leaves a current one as it is, and refuses (changing
// nothing) what it cannot do.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QTest>

#include "fixedids.h"
#include "schema.h"
#include "schemaupgrade.h"
#include "testdatabase.h"

using vlm::schema::SchemaUpgrade;

namespace {

// The four roles initTestCase creates and cleanupTestCase drops; refusals_data picks the login for
// each row among the first three, while Stranger is NOLOGIN and only ever owns a table.
const QString Owners = QStringLiteral("tst_up_owners");        // both owner roles
const QString OwnerOnly = QStringLiteral("tst_up_owneronly");  // vlm_owner alone
const QString Plain = QStringLiteral("tst_up_plain");          // neither
const QString Stranger = QStringLiteral("tst_up_stranger");    // owns a table of the schema

QString sourceDir()
{
    // An unset variable gives an empty string, so the paths become "/shared/sql/..." and the open
    // in runsWhatCreateIncludes fails instead of reading some other tree.
    return QString::fromLocal8Bit(qgetenv("VLM_SOURCE_DIR"));
}

// What a schema is made of, one line per object: columns, relations with
// their owner and rights, constraints, indexes, triggers, functions (their
// definition's digest, owner and rights), default rights, the rights on
// schema public and the database's settings. Rights lists are sorted.
const QString Fingerprint = QStringLiteral(R"(
WITH acl (oid, kind, list) AS (
  SELECT c.oid, 'r', (SELECT string_agg(x::text, ',' ORDER BY x::text) FROM unnest(c.relacl) x) FROM pg_class c
  UNION ALL
  SELECT p.oid, 'f', (SELECT string_agg(x::text, ',' ORDER BY x::text) FROM unnest(p.proacl) x) FROM pg_proc p)
SELECT string_agg(kind || ' ' || name || ': ' || def, E'\n' ORDER BY kind, name, def) FROM (
  SELECT 'column' AS kind, c.relname || '.' || a.attname AS name,
         format_type(a.atttypid, a.atttypmod) || ' notnull=' || a.attnotnull || ' identity=' || a.attidentity::text
         || ' default=' || coalesce(pg_get_expr(d.adbin, d.adrelid), '')
         || ' acl=' || coalesce((SELECT string_agg(x::text, ',' ORDER BY x::text) FROM unnest(a.attacl) x), '') AS def
    FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
    LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
   WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p', 'v') AND a.attnum > 0
     AND NOT a.attisdropped
  UNION ALL
  SELECT 'relation', c.relname, c.relkind::text || ' ' || c.relpersistence::text || ' owner=' || c.relowner::regrole::text
         || ' acl=' || coalesce(acl.list, '')
    FROM pg_class c JOIN acl ON acl.oid = c.oid AND acl.kind = 'r'
   WHERE c.relnamespace = 'public'::regnamespace AND c.relkind <> 'i'
  UNION ALL
  SELECT 'constraint', c.conrelid::regclass::text || '.' || c.conname, pg_get_constraintdef(c.oid)
    FROM pg_constraint c WHERE c.connamespace = 'public'::regnamespace
  UNION ALL
  SELECT 'index', c.relname, pg_get_indexdef(c.oid)
    FROM pg_class c WHERE c.relnamespace = 'public'::regnamespace AND c.relkind = 'i'
  UNION ALL
  SELECT 'trigger', t.tgrelid::regclass::text || '.' || t.tgname, pg_get_triggerdef(t.oid) || ' ' || t.tgenabled::text
    FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid
   WHERE c.relnamespace = 'public'::regnamespace AND NOT t.tgisinternal
  UNION ALL
  SELECT 'function', p.oid::regprocedure::text,
         md5(pg_get_functiondef(p.oid)) || ' owner=' || p.proowner::regrole::text || ' acl=' || coalesce(acl.list, '')
    FROM pg_proc p JOIN acl ON acl.oid = p.oid AND acl.kind = 'f'
   WHERE p.pronamespace = 'public'::regnamespace
  UNION ALL
  SELECT 'default rights', d.defaclrole::regrole::text || ' ' || d.defaclobjtype::text,
         coalesce((SELECT string_agg(x::text, ',' ORDER BY x::text) FROM unnest(d.defaclacl) x), '')
    FROM pg_default_acl d
  UNION ALL
  SELECT 'schema rights', n.nspname,
         coalesce((SELECT string_agg(x::text, ',' ORDER BY x::text) FROM unnest(n.nspacl) x), '')
    FROM pg_namespace n WHERE n.nspname = 'public'
  UNION ALL
  SELECT 'database settings', 'database', array_to_string(s.setconfig, ',')
    FROM pg_db_role_setting s JOIN pg_database d ON d.oid = s.setdatabase
   WHERE d.datname = current_database()
) f
)");

// Returns the whole schema description as one string, with lines in a fixed order so that two
// equal schemas give equal strings; firstSchemaBecomesNew checks that it is not empty before it
// compares.
QString fingerprint(QSqlDatabase db)
{
    return scalar(db, Fingerprint).toString();
}

// Warns with the statement and the server's message and reports false, so that initTestCase can
// fail through QVERIFY while cleanupTestCase ignores the result and still tries every role.
bool exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// The lines in which two fingerprints differ, for the failure message.
QString difference(const QString &a, const QString &b)
{
    // Compares by membership, not by position: with a = "x\ny" and b = "y\nz" the result is "-
    // x\n+ z". Removed lines come first. A line that occurs in both, even a different number of
    // times, is not reported.
    const QStringList left = a.split(QLatin1Char('\n'));
    const QStringList right = b.split(QLatin1Char('\n'));
    QStringList lines;
    for (const QString &line : left)
        if (!right.contains(line))
            lines << QStringLiteral("- ") + line;
    for (const QString &line : right)
        if (!left.contains(line))
            lines << QStringLiteral("+ ") + line;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// Runs against a test server when TestDatabase::configured() says one is set up, and otherwise
// skips or returns quietly. initTestCase and cleanupTestCase create and drop the four roles once
// for every test. Each upgrade test compares fingerprints taken through the superuser connection,
// because the fingerprint sees only the schema and not table rows, so data such as DBVersion, the
// revision and issue history are checked by separate queries.
class TstSchemaUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runsWhatCreateIncludes();
    void firstSchemaBecomesNew();
    void currentDatabaseStays();
    void refusals_data();
    void refusals();
};

// Each role is dropped first, so roles left by an interrupted run do not make CREATE ROLE fail.
// Owners and OwnerOnly join vlm_owner and vlm_loginowner, which must already exist on the server.
void TstSchemaUpgrade::initTestCase()
{
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    QVERIFY2(tdb.isValid(), qPrintable(tdb.error()));
    for (const QString &role : {Owners, OwnerOnly, Plain, Stranger})
        QVERIFY(exec(tdb.db(), QStringLiteral("DROP ROLE IF EXISTS %1").arg(role)));
    QVERIFY(exec(tdb.db(), QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE vlm_owner, vlm_loginowner").arg(Owners)));
    QVERIFY(exec(tdb.db(), QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE vlm_owner").arg(OwnerOnly)));
    QVERIFY(exec(tdb.db(), QStringLiteral("CREATE ROLE %1 LOGIN").arg(Plain)));
    QVERIFY(exec(tdb.db(), QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(Stranger)));
}

// Runs only when a server is configured, like initTestCase, and keeps going past a failed DROP so
// that the remaining roles are still tried.
void TstSchemaUpgrade::cleanupTestCase()
{
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    for (const QString &role : {Owners, OwnerOnly, Plain, Stranger})
        exec(tdb.db(), QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
}

// The upgrade runs the files create.sql includes, in its order, and the
// program carries each of them; every schema file but the demo data is
// among them.
void TstSchemaUpgrade::runsWhatCreateIncludes()
{
    // Reads create.sql from the source tree, not the copy the program carries, so that the two can
    // be compared.
    QFile create(sourceDir() + QStringLiteral("/shared/sql/create.sql"));
    QVERIFY(create.open(QIODevice::ReadOnly));
    QStringList included;
    // The C++ literal is the pattern ^\\ir\s+(\S+)\s*$, which matches a line holding only a psql
    // \ir and one file name. The trailing \s* also takes a \r, so "\ir ownerroles.sql\r" still
    // captures "ownerroles.sql". A line with anything after the name does not match.
    const QRegularExpression include(QStringLiteral("^\\\\ir\\s+(\\S+)\\s*$"));
    for (const QByteArray &line : create.readAll().split('\n')) {
        const auto match = include.match(QString::fromUtf8(line));
        if (match.hasMatch())
            included << match.captured(1);
    }
    // QCOMPARE of lists checks the order as well, so the program must run the files in the same
    // sequence as create.sql.
    QCOMPARE(vlm::schema::includedFiles(), included);
    QCOMPARE(included.first(), QStringLiteral("ownerroles.sql"));
    QCOMPARE(included.last(), QStringLiteral("ownership.sql"));
    for (const QString &name : included)
        QVERIFY2(!vlm::schema::fileText(name).isEmpty(), qPrintable(name));

    // Any .sql file in the directory, other than create.sql and demo.sql, that create.sql does not
    // include fails the test and is named in the message.
    QStringList files = QDir(sourceDir() + QStringLiteral("/shared/sql")).entryList({QStringLiteral("*.sql")});
    files.removeAll(QStringLiteral("create.sql"));
    files.removeAll(QStringLiteral("demo.sql"));
    for (const QString &name : std::as_const(files))
        QVERIFY2(included.contains(name), qPrintable(name + QStringLiteral(" is not included by create.sql")));
}

// A database made by the first schema of the desk (tests/shared/data/
// firstschema, made as then by the database's owner with CREATEROLE), which
// the test script upgraded before any owner role existed, holds what a new
// database holds. The request, gateway and schema tests run on copies of it
// too (the "_upgraded" tests).
void TstSchemaUpgrade::firstSchemaBecomesNew()
{
    if (!TestDatabase::configured())
        QSKIP("no test server: run the test script, which starts one");
    // Both template names come from the test script's environment. An empty upgraded name means
    // the script did not build that database, so the test fails rather than skips.
    const QString upgradedTemplate = QString::fromLocal8Bit(qgetenv("VLM_TEST_UPGRADED_TEMPLATE"));
    QVERIFY2(!upgradedTemplate.isEmpty(), "the test script built no upgraded database");
    TestDatabase fresh(QString::fromLocal8Bit(qgetenv("VLM_TEST_TEMPLATE")));
    QVERIFY2(fresh.isValid(), qPrintable(fresh.error()));
    TestDatabase upgraded(upgradedTemplate);
    QVERIFY2(upgraded.isValid(), qPrintable(upgraded.error()));
    const QString expected = fingerprint(fresh.db());
    const QString actual = fingerprint(upgraded.db());
    QVERIFY(!expected.isEmpty());
    // On a mismatch the message shows only the differing lines, marked - for the new database and
    // + for the upgraded one.
    QVERIFY2(actual == expected, qPrintable(difference(expected, actual)));
    QCOMPARE(scalar(upgraded.db(), QStringLiteral("select Revision from vlm_schema_revision")).toInt(),
             vlm::schema::Revision);
    QCOMPARE(scalar(upgraded.db(), QStringLiteral("select DBVersion from SystemSettings")).toDouble(),
             vlm::DatabaseVersion);
    // The role that made it lent itself the owner roles for the upgrade only.
    QCOMPARE(scalar(upgraded.db(), QStringLiteral("select count(*) from pg_auth_members m "
                                                  "join pg_database d on d.datdba = m.member "
                                                  "where d.datname = ? and m.roleid in "
                                                  "('vlm_owner'::regrole, 'vlm_loginowner'::regrole)"),
                    {upgradedTemplate})
                 .toInt(),
             0);
}

// Upgrading a current database, twice, by a login with both owner roles
// and nothing else changes nothing, and its requests stay as they were.
void TstSchemaUpgrade::currentDatabaseStays()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase super = tdb.db();
    // Lowers the stored version so the upgrade has a value to restore. The fingerprint does not
    // see this row, so DBVersion is checked on its own afterwards.
    execOrFail(super, QStringLiteral("UPDATE SystemSettings SET DBVersion = 1.5"));
    // Two issues are added and the second is set to StatusID 2; afterwards tOpenIssues is expected
    // to list only the first, so the upgrade must leave that view's selection alone.
    const int open = scalar(super, QStringLiteral("insert into tIssues (UserID, CustomerID, Subject) "
                                                  "values (0, 1, 'Open') returning IssueID"))
                         .toInt();
    const int closed = scalar(super, QStringLiteral("insert into tIssues (UserID, CustomerID, Subject) "
                                                    "values (0, 1, 'Closed') returning IssueID"))
                           .toInt();
    execOrFail(super, QStringLiteral("update tIssues set StatusID = 2 where IssueID = ?"), {closed});
    const QString before = fingerprint(super);
    // Gives one item per history row, for example "12/3" for issue 12 with action type 3, ordered
    // by ActionID. Any row the upgrade added, dropped or changed alters the string.
    const QString history = QStringLiteral("select string_agg(IssueID || '/' || ActionTypeID, ',' order by ActionID) "
                                           "from tIssueHistory");
    const QString historyBefore = scalar(super, history).toString();

    QSqlDatabase db = tdb.connect(Owners);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    // Runs twice so that an upgrade over a database it has just upgraded is checked as well; each
    // run must report Upgraded even when there was nothing to change.
    for (int run = 0; run < 2; ++run) {
        const SchemaUpgrade::Result result = SchemaUpgrade(db).run();
        QVERIFY2(result.outcome == SchemaUpgrade::Outcome::Upgraded, qPrintable(result.error));
    }
    // Read through the superuser connection, like before, so that both fingerprints see the
    // catalogs through the same role.
    const QString after = fingerprint(super);
    QVERIFY2(after == before, qPrintable(difference(before, after)));
    QCOMPARE(scalar(super, QStringLiteral("select DBVersion from SystemSettings")).toDouble(), vlm::DatabaseVersion);
    QCOMPARE(scalar(super, QStringLiteral("select Revision from vlm_schema_revision")).toInt(), vlm::schema::Revision);
    QCOMPARE(scalar(super, history).toString(), historyBefore);
    QCOMPARE(scalar(super, QStringLiteral("select string_agg(IssueID::text, ',') from tOpenIssues")).toString(),
             QString::number(open));
    // The login keeps no more than it had.
    QCOMPARE(scalar(super, QStringLiteral("select string_agg(roleid::regrole::text, ',' order by roleid::regrole::text) "
                                          "from pg_auth_members where member = ?::regrole"),
                    {Owners})
                 .toString(),
             QStringLiteral("vlm_loginowner,vlm_owner"));
}

void TstSchemaUpgrade::refusals_data()
{
    // Each row names the login, an optional superuser setup, the expected outcome, the roles the
    // login would need to be granted, the roles owning objects it cannot touch, and a piece of the
    // expected error.
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("setup");  // run by the superuser first; %1 is the database
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("grants");
    QTest::addColumn<QStringList>("owners");
    QTest::addColumn<QString>("error");

    const int missing = int(SchemaUpgrade::Outcome::MissingRights);
    QTest::newRow("no owner role") << Plain << QString() << missing
                                   << QStringList{QStringLiteral("vlm_owner"), QStringLiteral("vlm_loginowner")}
                                   << QStringList() << QString();
    QTest::newRow("vlm_owner alone") << OwnerOnly << QString() << missing
                                     << QStringList{QStringLiteral("vlm_loginowner")} << QStringList() << QString();
    // Stranger owns a table in schema public, so Owners cannot take over every object; the result
    // must name Stranger as an owner and ask for no grants.
    QTest::newRow("a table of another role")
        << Owners << QStringLiteral("CREATE TABLE tst_foreign (id integer); ALTER TABLE tst_foreign OWNER TO %1")
                         .arg(Stranger)
        << missing << QStringList() << QStringList{Stranger} << QString();
    // Only the database's owner may let vlm_owner create in schema public:
    // the server refuses, and the upgrade says it was a right.
    QTest::newRow("owner may not create") << Owners << QStringLiteral("REVOKE CREATE ON SCHEMA public FROM vlm_owner")
                                          << int(SchemaUpgrade::Outcome::Failed) << QStringList() << QStringList()
                                          << QStringLiteral("granting it needs the owner of the database");
    // Raising the stored revision by one makes the database newer than the program. refusals then
    // expects databaseRevision to equal the value it reads after this setup.
    QTest::newRow("newer revision") << Owners << QStringLiteral("UPDATE vlm_schema_revision SET Revision = Revision + 1")
                                    << int(SchemaUpgrade::Outcome::Newer) << QStringList() << QStringList()
                                    << QString();
}

void TstSchemaUpgrade::refusals()
{
    QFETCH(QString, login);
    QFETCH(QString, setup);
    QFETCH(int, outcome);
    QFETCH(QStringList, grants);
    QFETCH(QStringList, owners);
    QFETCH(QString, error);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase super = tdb.db();
    // Lowers the version and puts in a function returning -7, so that a partial upgrade would show
    // up as a restored DBVersion or a replaced function.
    execOrFail(super, QStringLiteral("UPDATE SystemSettings SET DBVersion = 1.5"));
    // A function the upgrade would replace.
    execOrFail(super, QStringLiteral("CREATE OR REPLACE FUNCTION vlm_current_user() RETURNS integer LANGUAGE plpgsql "
                                     "STABLE SET search_path = public, pg_temp AS $$ BEGIN RETURN -7; END $$"));
    if (!setup.isEmpty())
        execOrFail(super, setup.contains(QLatin1String("%1")) ? setup.arg(tdb.name()) : setup);
    const QString before = fingerprint(super);
    const int revision = scalar(super, QStringLiteral("select Revision from vlm_schema_revision")).toInt();

    QSqlDatabase db = tdb.connect(login);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    const SchemaUpgrade::Result result = SchemaUpgrade(db).run();
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.grantRoles, grants);
    QCOMPARE(result.objectOwners, owners);
    // No row expects the upgrade to ask for new roles to be created.
    QVERIFY(result.createRoles.isEmpty());
    if (outcome == int(SchemaUpgrade::Outcome::MissingRights))
        QCOMPARE(result.login, login);
    if (outcome == int(SchemaUpgrade::Outcome::Newer))
        QCOMPARE(result.databaseRevision, revision);
    // An empty expected error is contained in any string, so only the "owner may not create" row
    // checks the text. rightRefused must be true exactly when a text is expected.
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    QCOMPARE(result.rightRefused, !error.isEmpty());

    // Nothing changed, and the connection is usable.
    const QString after = fingerprint(super);
    QVERIFY2(after == before, qPrintable(difference(before, after)));
    // Still -7, so the refused upgrade did not replace the function.
    QCOMPARE(scalar(super, QStringLiteral("select vlm_current_user()")).toInt(), -7);
    QCOMPARE(scalar(super, QStringLiteral("select DBVersion from SystemSettings")).toDouble(), 1.5);
    QCOMPARE(scalar(super, QStringLiteral("select Revision from vlm_schema_revision")).toInt(), revision);
    // The login's own connection still answers a query after the refusal.
    QCOMPARE(scalar(db, QStringLiteral("select 1")).toInt(), 1);
}

// Supplies main(), which runs every private slot of TstSchemaUpgrade, with refusals once for each
// row of refusals_data.
QTEST_MAIN(TstSchemaUpgrade)
#include "tst_schemaupgrade.moc"
