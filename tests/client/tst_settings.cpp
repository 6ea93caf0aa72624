// The settings window and the about box.
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../shared/testhost.h"
#include "clientfixture.h"
#include "errorcollector.h"
#include "fmAbout.h"
#include "fmSettings.h"
#include "pubprocs.h"
#include "version.h"

namespace {

// Login role created once in initTestCase and dropped in cleanupTestCase; close() and
// consoleLanguage() pass it to tdb.configure for the window's own connection.
const QString Operator = QStringLiteral("tst_settings_op");

// Counts the statements that write LanguageID, whatever value they write.
const char *const WriteCounterSql[] = {
    "CREATE TABLE tst_language_writes (n integer)",
    "GRANT INSERT ON tst_language_writes TO PUBLIC",
    "CREATE FUNCTION tst_count_language() RETURNS trigger LANGUAGE plpgsql AS "
    "$$ BEGIN INSERT INTO tst_language_writes VALUES (1); RETURN NULL; END $$",
    "CREATE TRIGGER tst_count_language AFTER UPDATE OF LanguageID ON SystemSettings "
    "FOR EACH ROW EXECUTE FUNCTION tst_count_language()",
    // A path the server refuses.
    "CREATE FUNCTION tst_refuse_path() RETURNS trigger LANGUAGE plpgsql AS "
    "$$ BEGIN IF NEW.ReportsPath = '/refused' THEN RAISE EXCEPTION 'path refused'; END IF; RETURN NEW; END $$",
    "CREATE TRIGGER tst_refuse_path BEFORE UPDATE ON SystemSettings "
    "FOR EACH ROW EXECUTE FUNCTION tst_refuse_path()",
};

}  // namespace

// Each private slot is a Qt Test function, and init() runs before each one and before each data
// row of close(), so no row sees settings or errors left by another.
class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void close_data();
    void close();
    void consoleLanguage();
    void about();

private:
    // Holds the settings written during the run; it lives as long as the test object because
    // useOwnSettings is given it in initTestCase.
    QTemporaryDir m_settingsDir;
    // Program folder handed to TestHost; consoleLanguage copies a language file into it, and
    // about() names a file in it that is never created.
    QTemporaryDir m_programDir;
    // Receives each error text the widgets would have shown; emptied by collectErrors in init().
    QStringList m_errors;
};

void TstSettings::initTestCase()
{
    // Done before the early return, so the settings location is set whether or not a test database
    // is configured.
    useOwnSettings(m_settingsDir);
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    QVERIFY(createOperatorRole(tdb.db(), Operator));
}

void TstSettings::cleanupTestCase()
{
    dropRoles({Operator});
}

void TstSettings::init()
{
    // Clearing here means a row of close() cannot inherit the console language or other values
    // written by the previous row.
    clearSettings();
    collectErrors(m_errors);
}

void TstSettings::close_data()
{
    QTest::addColumn<QVariant>("storedLanguage");
    QTest::addColumn<int>("chosenLanguage");  // -2: left as shown
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QString>("typedPath");  // null: not typed
    QTest::addColumn<QString>("chosenFolder");  // null: chooser not used; empty: cancelled
    QTest::addColumn<QVariant>("language");
    // Rows the counting trigger inserted, one per updated SystemSettings row whose UPDATE names
    // LanguageID; 0 means the window left LanguageID out of its writes.
    QTest::addColumn<int>("languageWrites");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("stays");

    // A folder that exists on this machine, so the chooser row ends with a real path.
    const QString existing = QDir::tempPath();
    const QString none;
    const QVariant null;
    QTest::newRow("nothing changed") << QVariant(0) << -2 << "/reports" << none << none << QVariant(0) << 0
                                     << "/reports" << false;
    QTest::newRow("language changed") << QVariant(0) << 1 << "/reports" << none << none << QVariant(1) << 1
                                      << "/reports" << false;
    QTest::newRow("same language chosen") << QVariant(1) << 1 << "/reports" << none << none << QVariant(1) << 0
                                          << "/reports" << false;
    // Stored 2 has no combo entry, so the window shows -1; leaving it alone must keep 2 and write
    // nothing.
    QTest::newRow("stored 2 left alone") << QVariant(2) << -2 << "/reports" << none << none << QVariant(2) << 0
                                         << "/reports" << false;
    QTest::newRow("stored NULL left alone") << null << -2 << "/reports" << none << none << null << 0 << "/reports"
                                            << false;
    // NULL also shows -1; picking index 0 must write 0 with one counted update.
    QTest::newRow("stored NULL, English chosen") << null << 0 << "/reports" << none << none << QVariant(0) << 1
                                                 << "/reports" << false;
    QTest::newRow("path typed") << QVariant(0) << -2 << "/reports" << "/new/reports" << none << QVariant(0) << 0
                                << "/new/reports" << false;
    // The stored folder does not exist here, so the chooser is expected to start from an empty
    // path, and its answer replaces the stored one.
    QTest::newRow("folder chosen") << QVariant(0) << -2 << "/no/such/folder" << none << existing << QVariant(0) << 0
                                   << existing << false;
    QTest::newRow("chooser cancelled, folder missing here")
        << QVariant(1) << -2 << "/no/such/folder" << none << "" << QVariant(1) << 0 << "/no/such/folder" << false;
    // The refusing trigger aborts the update, so neither the chosen language 1 nor the typed path
    // is kept: LanguageID stays 0 with no counted write.
    QTest::newRow("path refused") << QVariant(0) << 1 << "/reports" << "/refused" << none << QVariant(0) << 0
                                  << "/reports" << true;
}

// Sets up one row of close_data, drives the window as a user would, accepts it, then reads
// SystemSettings back through the setup connection.
void TstSettings::close()
{
    QFETCH(QVariant, storedLanguage);
    QFETCH(int, chosenLanguage);
    QFETCH(QString, storedPath);
    QFETCH(QString, typedPath);
    QFETCH(QString, chosenFolder);
    QFETCH(QVariant, language);
    QFETCH(int, languageWrites);
    QFETCH(QString, path);
    QFETCH(bool, stays);
    VLM_TEST_DATABASE(tdb);
    // The triggers must exist before anything below updates SystemSettings.
    for (const char *sql : WriteCounterSql)
        execOrFail(tdb.db(), QString::fromUtf8(sql));
    // An invalid storedLanguage becomes a null int so that the column receives SQL NULL.
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET LanguageID = ?, ReportsPath = ?"),
               {storedLanguage.isValid() ? storedLanguage : QVariant(QMetaType::fromType<int>()), storedPath});
    // The setup UPDATE itself fires the counting trigger, so its row is removed before the window
    // runs.
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM tst_language_writes"));

    TestHost host(m_programDir.path());
    vlm::LoadLanguage();
    QSqlDatabase db = host.DBServer();
    tdb.configure(db, Operator);
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));

    vlm::TfrmSettings settings(host);
    QString startedIn = QStringLiteral("<not asked>");
    // Records the folder the chooser was asked to start in and answers with the row's
    // chosenFolder; an empty string acts as a cancelled dialog.
    settings.setFolderChooser([&](QWidget *, const QString &start) {
        startedIn = start;
        return chosenFolder;
    });
    settings.show();
    QCOMPARE(settings.reportsPathEdit->text(), storedPath);
    QCOMPARE(settings.databaseVersionEdit->text(), QStringLiteral("1.62"));
    QVERIFY(settings.databaseVersionEdit->isReadOnly());
    // A stored value of at most 1 is expected as the combo index; NULL or a larger value must show
    // no selection, e.g. stored 2 gives -1.
    const int shown = storedLanguage.isValid() && storedLanguage.toInt() <= 1 ? storedLanguage.toInt() : -1;
    QCOMPARE(settings.cDBLang->currentIndex(), shown);

    if (chosenLanguage != -2)
        settings.cDBLang->setCurrentIndex(chosenLanguage);
    if (!typedPath.isNull()) {
        // Selecting first makes the typed keys replace the stored path instead of adding to it.
        settings.reportsPathEdit->selectAll();
        QTest::keyClicks(settings.reportsPathEdit, typedPath);
    }
    if (!chosenFolder.isNull()) {
        settings.Button2Click();
        // The chooser starts on the stored folder only when it exists here.
        QCOMPARE(startedIn, QFileInfo(storedPath).isDir() ? storedPath : QString());
    }
    settings.accept();

    // Only a refused save keeps the window open, and then with exactly one error; every other row
    // closes it without errors.
    QCOMPARE(settings.isVisible(), stays);
    QCOMPARE(m_errors.size(), stays ? 1 : 0);
    if (stays)
        QVERIFY(m_errors.first().contains(QLatin1String("path refused")));
    const QVariant stored = scalar(tdb.db(), QStringLiteral("select LanguageID from SystemSettings"));
    // Non-null values are compared as int, so the driver's integer type does not matter; NULL
    // becomes an invalid QVariant, as the null column entries are.
    QCOMPARE(stored.isNull() ? QVariant() : QVariant(stored.toInt()), language);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select ReportsPath from SystemSettings")).toString(), path);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select count(*) from tst_language_writes")).toInt(), languageWrites);
    db.close();
}

void TstSettings::consoleLanguage()
{
    VLM_TEST_DATABASE(tdb);
    {
        // Scoped so this QSettings object is destroyed, and its value written out, before TestHost
        // starts.
        QSettings registry(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
        registry.setValue(QStringLiteral("Language"), 1);
    }
    // Started in Russian; the window is translated once.
    QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR")) + QStringLiteral("/vlmRussian.ini"),
                        m_programDir.filePath(QStringLiteral("vlmRussian.ini"))));
    TestHost host(m_programDir.path());
    vlm::LoadLanguage();
    // Index 1 comes from the registry value written above.
    QCOMPARE(host.LanguageIndex(), 1);
    QSqlDatabase db = host.DBServer();
    tdb.configure(db, Operator);
    QVERIFY(db.open());

    vlm::TfrmSettings settings(host);
    settings.show();
    QCOMPARE(settings.windowTitle(), QStringLiteral("Параметры"));
    QCOMPARE(settings.cConsoleLang->currentIndex(), 1);
    settings.cConsoleLang->setCurrentIndex(0);
    settings.done(QDialog::Rejected);  // the close box applies as OK does
    // A new QSettings object reads the value the window stored on closing.
    QSettings registry(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    QCOMPARE(registry.value(QStringLiteral("Language")).toInt(), 0);
    // The running language keeps its start-up index; only the stored choice changed.
    QCOMPARE(host.LanguageIndex(), 1);

    // Shown again in the same run: the start-up language, the same caption.
    settings.show();
    // The combo follows the running language, 1, not the stored 0.
    QCOMPARE(settings.cConsoleLang->currentIndex(), 1);
    QCOMPARE(settings.windowTitle(), QStringLiteral("Параметры"));
    settings.accept();
    // sync() picks up the 1 that accept() wrote after this object was created.
    registry.sync();
    QCOMPARE(registry.value(QStringLiteral("Language")).toInt(), 1);
    QVERIFY(m_errors.isEmpty());
    db.close();
}

void TstSettings::about()
{
    // The expected time is this executable's modification time as a short locale date plus a
    // 24-hour time.
    const QString program = QCoreApplication::applicationFilePath();
    const QDateTime modified = QFileInfo(program).lastModified();
    const QString time = QLocale().toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ')
                         + modified.time().toString(QStringLiteral("HH:mm:ss"));

    // With a language file that does not exist, the caption is empty and the product name keeps
    // its built-in text.
    const vlm::IniFile none(m_programDir.filePath(QStringLiteral("missing.ini")));
    vlm::TfrmAbout plain(none);
    QCOMPARE(plain.windowTitle(), QString());
    QCOMPARE(plain.lblVersion->text(), QStringLiteral("v1.62 (Build 1.62.0.744), ") + time);
    QCOMPARE(plain.ProductName->text(), QStringLiteral("Velmora"));
    // The compiled-in version macros must match the texts checked above.
    QCOMPARE(QStringLiteral(VLM_PRODUCT_VERSION), QStringLiteral("1.62"));
    QCOMPARE(QStringLiteral(VLM_FILE_VERSION), QStringLiteral("1.62.0.744"));

    const vlm::IniFile english(QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR")) + QStringLiteral("/vlmEnglish.ini"));
    vlm::TfrmAbout translated(english);
    QCOMPARE(translated.windowTitle(), QStringLiteral("About Velmora"));
    // Only the first three places are filled; a value is not scanned again.
    QCOMPARE(vlm::TfrmAbout::versionText(QStringLiteral("%s|%s|%s|%s"), QStringLiteral("/no/such/file")),
             QStringLiteral("1.62|1.62.0.744||%s"));
}

QTEST_MAIN(TstSettings)
#include "tst_settings.moc"
