// The client's main window: start-up, pages, menus, tray and ending.
#include <QAction>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QCalendarWidget>
#include <QTest>
#include <QUrl>

#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "fMainForm.h"
#include "fakenotifier.h"
#include "pubprocs.h"
#include "testdatabase.h"
#include "widgets/pagecontrol.h"

using vlm::TMainForm;

namespace {

const QString Operator = QStringLiteral("tst_mf_operator");
const QString NoRow = QStringLiteral("tst_mf_norow");
const QDate OldDate(2001, 2, 3);

QString runtimeDir()
{
    return QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR"));
}

void setLanguage(int language)
{
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.setValue(QStringLiteral("Language"), language);
}

// Counts the close events that reach a window.
class CloseCounter : public QObject
{
public:
    int closes = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return QObject::eventFilter(watched, event);
    }
};

// Receives what the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

// Runs the application's event loop until the program ends; false when it
// does not end within a few seconds.
bool runUntilEnd(const std::function<void()> &action)
{
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    return QCoreApplication::exec() == 0;
}

}  // namespace

class TstMainForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void loginWithoutOperatorRow_data();
    void loginWithoutOperatorRow();
    void cancelledLogin();
    void startUp();
    void translated_data();
    void translated();
    void pageSwitches_data();
    void pageSwitches();
    void todayCalendarRefreshes();
    void minimiseToTray_data();
    void minimiseToTray();
    void adminStartsWithoutShell();
    void helpByAbsolutePath_data();
    void helpByAbsolutePath();
    void helpWithoutViewer();
    void ending_data();
    void ending();
    void balloonsAreCut();

private:
    // Starts a window logged on as `role` to `tdb`; the program folder has
    // no language files unless `folder` names one.
    std::unique_ptr<TMainForm> start(TestDatabase &tdb, const QString &role, FakeNotifier *tray = nullptr,
                                     const QString &folder = QString());

    QTemporaryDir m_settingsDir;
    QTemporaryDir m_noLanguage;
};

void TstMainForm::initTestCase()
{
    QVERIFY(m_settingsDir.isValid() && m_noLanguage.isValid());
    useSettingsFolder(m_settingsDir);
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator, NoRow}));
}

void TstMainForm::cleanupTestCase()
{
    dropRoles({Operator, NoRow});
}

void TstMainForm::init()
{
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.clear();
}

std::unique_ptr<TMainForm> TstMainForm::start(TestDatabase &tdb, const QString &role, FakeNotifier *tray,
                                              const QString &folder)
{
    return startMainForm(tdb, role, folder.isEmpty() ? m_noLanguage.path() : folder, tray);
}

void TstMainForm::loginWithoutOperatorRow_data()
{
    QTest::addColumn<bool>("languageFiles");
    QTest::addColumn<QString>("text");
    QTest::newRow("no language file")
        << false << QStringLiteral("User: \"%1\" NotFound\n\rAppWillClose").arg(NoRow);
    QTest::newRow("English")
        << true << QStringLiteral("User: \"%1\" was not found among the operators.\n\rThe program will close.").arg(NoRow);
}

void TstMainForm::loginWithoutOperatorRow()
{
    QFETCH(bool, languageFiles);
    QFETCH(QString, text);
    VLM_TEST_DATABASE(tdb);
    const int anna = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    execOrFail(tdb.db(),
               QStringLiteral("INSERT INTO uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, Visible) "
                              "VALUES (?, 'Issues', 0, 'Subject', 120, 1)"),
               {anna});
    const QString layouts = QStringLiteral("SELECT string_agg(concat_ws('|', UserID, TableName, ColumnIndex, "
                                           "ColumnName, ColumnWidth, Visible), ',') FROM uFields");
    const QString before = scalar(tdb.db(), layouts).toString();

    auto *tray = new FakeNotifier(true);
    TMainForm window(tray);
    window.setProgramFolder(languageFiles ? runtimeDir() : m_noLanguage.path());
    ModalDriver driver(tdb, NoRow);
    QVERIFY(!window.FormCreate());

    QCOMPARE(driver.logins, 1);
    QCOMPARE(driver.texts, QStringList{text});
    QCOMPARE(driver.icons.value(0), QMessageBox::Critical);
    QCOMPARE(driver.buttons.value(0), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(window.CurrentUserID(), 0);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.CheckNew->isActive());
    QVERIFY(!tray->visible);
    QCOMPARE(scalar(tdb.db(), layouts).toString(), before);
}

void TstMainForm::cancelledLogin()
{
    VLM_TEST_DATABASE(tdb);
    TMainForm window(new FakeNotifier);
    window.setProgramFolder(m_noLanguage.path());
    ModalDriver driver(tdb, QString());
    QVERIFY(!window.FormCreate());
    QCOMPARE(driver.logins, 1);
    QVERIFY(driver.texts.isEmpty());
    QVERIFY(!window.DBServer().isOpen());
    QVERIFY(!window.qSettings->isOpen());
    QVERIFY(!window.qNewIssues->isOpen());
    QVERIFY(!window.CheckNew->isActive());
    QVERIFY(!window.isVisible());
}

void TstMainForm::startUp()
{
    VLM_TEST_DATABASE(tdb);
    // The login matches the operator row without regard to case.
    const int anna = addOperator(tdb.db(), Operator.toUpper(), QStringLiteral("Anna"));
    auto *tray = new FakeNotifier;
    auto window = start(tdb, Operator, tray);
    QVERIFY(window);
    TMainForm &w = *window;

    QCOMPARE(w.CurrentUserID(), anna);
    QCOMPARE(w.qSettings->value(QStringLiteral("sysuser")).toString(), Operator);
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    QCOMPARE(w.requestsPage()->PageControl->currentWidget(), w.requestsPage()->MainPage);
    QCOMPARE(w.todayPage()->DateToday->date(), QDate::currentDate());
    for (QAction *item : w.requestItems())
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    QVERIFY(w.mMainNewRequest->isEnabled());
    QVERIFY(w.mOpenRequest->isEnabled());
    QCOMPARE(tray->tip, QStringLiteral("Velmora"));
    QCOMPARE(tray->menu.data(), w.TrayMenu);
    QVERIFY(tray->visible);
    QVERIFY(w.CheckNew->isActive());
    QCOMPARE(w.CheckNew->interval(), 10000);
    QCOMPARE(w.windowTitle(), QString());  // no language file

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 3);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 3);
    // The editor keeps its height when the window grows.
    w.resize(w.width() + 100, w.height() + 100);
    QTest::qWait(20);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 3);
    // Opened while the request page is hidden, the editor has that height
    // once the page is shown.
    w.requestsPage()->setEditPanelHeight(300);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
    w.MainPageControl->setCurrentWidget(w.requestsPage());
    QTRY_COMPARE(w.requestsPage()->EditPanel->height(), 300);
    w.requestsPage()->setEditPanelHeight(1);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 1);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 1);
}

void TstMainForm::translated_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("exit");
    QTest::newRow("English") << 0 << "Requests" << "Exit";
    QTest::newRow("Russian") << 1 << QStringLiteral("Запросы") << QStringLiteral("Выход");
}

void TstMainForm::translated()
{
    QFETCH(int, language);
    QFETCH(QString, requests);
    QFETCH(QString, exit);
    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    setLanguage(language);
    auto window = start(tdb, Operator, nullptr, runtimeDir());
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(window->MainPageControl->tabText(window->MainPageControl->indexOf(window->requestsPage())), requests);
    QCOMPARE(window->mExit->text(), exit);
}

void TstMainForm::pageSwitches_data()
{
    // How the page is changed: "user" clicks its tab, "keys" presses
    // Ctrl+Tab, "code" sets it directly, "menu" triggers a Console item.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("what");   // page or menu item
    QTest::addColumn<QString>("shown");  // page shown afterwards
    QTest::addColumn<bool>("enabled");   // the seven request items
    QTest::addColumn<bool>("todayReset");

    QTest::newRow("user: Requests") << "pToday" << "user" << "pIssues" << "pIssues" << true << false;
    QTest::newRow("user: Today") << "pIssues" << "user" << "pToday" << "pToday" << false << true;
    QTest::newRow("user: Reports") << "pIssues" << "user" << "pReports" << "pReports" << false << false;
    QTest::newRow("keys: Today to Requests") << "pToday" << "keys" << "" << "pIssues" << true << false;
    QTest::newRow("code: Requests") << "pToday" << "code" << "pIssues" << "pIssues" << true << false;
    QTest::newRow("code: Today") << "pIssues" << "code" << "pToday" << "pToday" << false << false;
    QTest::newRow("menu: mRequestPanel") << "pToday" << "menu" << "mRequestPanel" << "pIssues" << true << false;
    QTest::newRow("menu: mToday") << "pIssues" << "menu" << "mToday" << "pToday" << false << true;
    QTest::newRow("menu: mProblems") << "pIssues" << "menu" << "mProblems" << "pProblems" << false << false;
    QTest::newRow("menu: mCIDB") << "pIssues" << "menu" << "mCIDB" << "pCIDB" << false << false;
    QTest::newRow("menu: mReports") << "pIssues" << "menu" << "mReports" << "pReports" << false << false;
    QTest::newRow("menu: mOpenRequest") << "pToday" << "menu" << "mOpenRequest" << "pIssues" << true << false;
}

void TstMainForm::pageSwitches()
{
    QFETCH(QString, from);
    QFETCH(QString, how);
    QFETCH(QString, what);
    QFETCH(QString, shown);
    QFETCH(bool, enabled);
    QFETCH(bool, todayReset);

    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(from));
    w.todayPage()->DateToday->setDate(OldDate);

    if (how == QLatin1String("user")) {
        QTabBar *bar = w.MainPageControl->findChild<QTabBar *>();
        const int index = w.MainPageControl->indexOf(w.findChild<QWidget *>(what));
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    } else if (how == QLatin1String("keys")) {
        QTest::keyClick(w.MainPageControl, Qt::Key_Tab, Qt::ControlModifier);
    } else if (how == QLatin1String("code")) {
        w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(what));
    } else {
        QAction *item = w.findChild<QAction *>(what);
        QVERIFY(item && item->isEnabled());
        item->trigger();
    }

    QCOMPARE(w.MainPageControl->currentWidget()->objectName(), shown);
    for (QAction *item : w.requestItems())
        QVERIFY2(item->isEnabled() == enabled, qPrintable(item->objectName()));
    QVERIFY(w.mMainNewRequest->isEnabled() && w.mOpenRequest->isEnabled());
    QCOMPARE(w.todayPage()->DateToday->date(), todayReset ? QDate::currentDate() : OldDate);
}

void TstMainForm::todayCalendarRefreshes()
{
    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    vlm::TodayPage &today = *w.todayPage();
    QCOMPARE(w.MainPageControl->currentWidget(), &today);
    const int before = today.refreshCount();
    // The user picks a day in the drop-down calendar; it closes.
    QCalendarWidget *calendar = today.DateToday->calendarWidget();
    QWidget *popup = calendar->window();
    QVERIFY(popup != &w);
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QCOMPARE(today.refreshCount(), before);
    calendar->setSelectedDate(OldDate);
    emit calendar->clicked(OldDate);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(today.DateToday->date(), OldDate);
    QCOMPARE(today.refreshCount(), before + 1);
}

void TstMainForm::minimiseToTray_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::newRow("notification area") << true;
    QTest::newRow("none") << false;
}

void TstMainForm::minimiseToTray()
{
    QFETCH(bool, trayAvailable);
    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    auto *tray = new FakeNotifier(trayAvailable);
    auto window = start(tdb, Operator, tray);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    w.showMinimized();
    QTest::qWait(50);
    // Without a notification area the window stays where it can be found.
    QCOMPARE(w.isVisible(), !trayAvailable);

    tray->click();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());

    // The tray item does the same.
    w.showMinimized();
    QTest::qWait(50);
    w.mOpenVLM->trigger();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());
}

void TstMainForm::adminStartsWithoutShell()
{
    // A folder name that a shell would split and run.
    QTemporaryDir base;
    const QString folder = base.filePath(QStringLiteral("client; touch shell-ran"));
    QVERIFY(QDir().mkpath(folder));
    const QString admin = QDir(folder).filePath(QStringLiteral("VLMAdmin"));
    const QString marker = QDir(folder).filePath(QStringLiteral("started"));
    {
        QFile script(admin);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\n");
    }
    QVERIFY(QFile::setPermissions(admin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    TMainForm window(new FakeNotifier);
    window.setProgramFolder(folder);
    window.mAdmin->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }(),
        QByteArray("0"), 5000);
    QVERIFY(!QFile::exists(base.filePath(QStringLiteral("shell-ran"))));
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("shell-ran"))));

    // The tray item starts it too.
    QVERIFY(QFile::remove(marker));
    window.mAdministrator->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
}

void TstMainForm::helpByAbsolutePath_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("folder");
    QTest::newRow("English") << 0 << "VelmorahelpENG";
    QTest::newRow("Russian") << 1 << "VelmorahelpRUS";
}

void TstMainForm::helpByAbsolutePath()
{
    QFETCH(int, language);
    QFETCH(QString, folder);
    setLanguage(language);
    TMainForm window(new FakeNotifier);
    window.setProgramFolder(runtimeDir());
    vlm::LoadLanguage();

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Started elsewhere, so that a relative name would not be found.
    const QString before = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath());
    window.mHelp->trigger();
    QDir::setCurrent(before);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(catcher.urls.size(), 1);
    const QString path = catcher.urls.first().toLocalFile();
    QVERIFY2(QDir::isAbsolutePath(path), qPrintable(path));
    QCOMPARE(path, QDir(runtimeDir()).absoluteFilePath(folder + QStringLiteral("/index.html")));
    QVERIFY(QFile::exists(path));
}

void TstMainForm::helpWithoutViewer()
{
    setLanguage(0);
    TMainForm window(new FakeNotifier);
    window.setProgramFolder(runtimeDir());
    vlm::LoadLanguage();
    // The test platform has no program for HTML pages: opening fails.
    VLM_TEST_DATABASE(tdb);
    ModalDriver driver(tdb, QString());
    window.mHelp->trigger();
    QCOMPARE(driver.texts.size(), 1);
    const QString page = QDir::toNativeSeparators(QDir(runtimeDir()).absoluteFilePath(QStringLiteral("VelmorahelpENG/index.html")));
    QVERIFY2(driver.texts.first().endsWith(page), qPrintable(driver.texts.first()));
    QCOMPARE(driver.icons.first(), QMessageBox::Warning);
}

void TstMainForm::ending_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("closeEvents");
    QTest::newRow("mExit") << "mExit" << 0;
    QTest::newRow("close box") << "close" << 1;
    QTest::newRow("close box, connection lost") << "lost" << 1;
    QTest::newRow("mCloseVLM while in the tray") << "mCloseVLM" << 1;
}

void TstMainForm::ending()
{
    QFETCH(QString, how);
    QFETCH(int, closeEvents);
    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    auto *tray = new FakeNotifier(true);
    auto window = start(tdb, Operator, tray);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    CloseCounter counter;
    w.installEventFilter(&counter);

    if (how == QLatin1String("lost"))
        w.DBServer().close();
    if (how == QLatin1String("mCloseVLM")) {
        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
    }

    const bool ended = runUntilEnd([&] {
        if (how == QLatin1String("mExit"))
            w.mExit->trigger();
        else if (how == QLatin1String("mCloseVLM"))
            w.mCloseVLM->trigger();
        else
            w.close();
    });
    QVERIFY(ended);
    QCOMPARE(counter.closes, closeEvents);
    QVERIFY(!w.CheckNew->isActive());
    QVERIFY(!tray->visible);
}

void TstMainForm::balloonsAreCut()
{
    // The notification area shows 63 characters of title and 255 of text.
    FakeNotifier tray(true);
    tray.showBalloon(QString(70, QLatin1Char('t')), QString(300, QLatin1Char('x')), FakeNotifier::Icon::Error, 60);
    tray.showBalloon(QStringLiteral("Velmora"), QStringLiteral("short"), FakeNotifier::Icon::Information, 60);
    QCOMPARE(tray.balloons.size(), 2);
    QCOMPARE(tray.balloons.at(0).title, QString(63, QLatin1Char('t')));
    QCOMPARE(tray.balloons.at(0).text, QString(255, QLatin1Char('x')));
    QCOMPARE(tray.balloons.at(0).icon, FakeNotifier::Icon::Error);
    QCOMPARE(tray.balloons.at(0).timeoutMs, 60000);
    QCOMPARE(tray.balloons.at(1).title, QStringLiteral("Velmora"));
    QCOMPARE(tray.balloons.at(1).text, QStringLiteral("short"));
}

QTEST_MAIN(TstMainForm)
#include "tst_mainform.moc"
