// The client's main window: start-up, pages, menus, tray and ending.
#include <QAbstractButton>
#include <QAction>
#include <QDateEdit>
#include <QDesktopServices>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTableView>
#include <QTextEdit>
#include <QMenu>
#include <QSettings>
#include <QTabBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QCalendarWidget>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <memory>

#include "chooserdialog.h"
#include "choosers.h"
#include "clientfixture.h"
#include "data/dataset.h"
#include "fMainForm.h"
#include "fakenotifier.h"
#include "fmColumns.h"
#include "fmEdit.h"
#include "fmNewIssue.h"
#include "fmPartners.h"
#include "widgets/errors.h"
#include "fmAbout.h"
#include "fmSettings.h"
#include "listfixture.h"
#include "lookuplists.h"
#include "modalaction.h"
#include "pages/cidbcontent.h"
#include "pages/cipage.h"
#include "pages/clientspage.h"
#include "pages/problemscontent.h"
#include "pages/reportscontent.h"
#include "pages/solutionpage.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "gridlayouts.h"
#include "pages/todaycontent.h"
#include "pubprocs.h"
#include "testdatabase.h"
#include "widgets/pagecontrol.h"

using vlm::TMainForm;

namespace {

// Drives the client's main window through Qt Test slots. Each slot builds a fresh test database,
// adds operator rows, starts a TMainForm and then checks what the window shows, which menu items
// are enabled, what it stores and how it ends. The helpers in the anonymous namespace supply
// shared pieces: a per-language settings write, counters for close events and opened URLs, a
// describer for chooser dialogs, an event-loop runner with a five-second guard, and geometry
// checks for controls and column titles. initTestCase points settings at a temporary folder and
// creates both database roles once. init clears the stored settings before every test so language
// choices do not carry over, and cleanupTestCase drops the roles.
const QString Operator = QStringLiteral("tst_mf_operator");
// A role created alongside Operator that never gets an operator row, so a login under it matches
// no operator.
const QString NoRow = QStringLiteral("tst_mf_norow");
// A fixed past day written into the Today page's date box, so a test can tell whether a page
// switch put it back to the current date.
const QDate OldDate(2001, 2, 3);

// Empty when VLM_RUNTIME_DIR is unset. The tests that need language or help files pass this folder
// as the program folder.
QString runtimeDir()
{
    return QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR"));
}

// Writes the language index into the same settings store that init clears. The data rows use 0 for
// English and 1 for Russian.
void setLanguage(int language)
{
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.setValue(QStringLiteral("Language"), language);
}

// Counts the close events that reach a window.
class CloseCounter : public QObject
{
public:
    // Raised once for each QEvent::Close the filter sees; ending compares it with the count
    // expected for each way of ending.
    int closes = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        // Passing the event on to the base filter, which returns false, lets the window still
        // handle the close; the counter only watches.
        return QObject::eventFilter(watched, event);
    }
};

// Receives what the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to the handler, in arrival order; helpByAbsolutePath expects exactly one.
    QList<QUrl> urls;
public slots:
    // Declared as a slot because QDesktopServices::setUrlHandler is given the method by its name
    // "open" and calls it with the URL.
    void open(const QUrl &url) { urls << url; }
};

// A chooser window as it was opened: its class, its list and its mode
// ("info", "select" or "edit").
QString describe(vlm::ChooserDialog *dialog)
{
    // A hidden bSelect button means the chooser was opened only to view its list. Otherwise a Tag
    // of 1 marks an editing call and any other Tag a selection; a visible bSelect with Tag 0 gives
    // "select".
    auto mode = [](int tag, QWidget *select) {
        return select->isHidden() ? QStringLiteral("info") : tag == 1 ? QStringLiteral("edit") : QStringLiteral("select");
    };
    // The list's object name, such as qSLA, identifies which look-up the editor was opened on.
    if (auto *editor = qobject_cast<vlm::TfrmEdit *>(dialog))
        return QStringLiteral("TfrmEdit %1 %2").arg(editor->list()->objectName(), mode(editor->Tag, editor->bSelect));
    // A partners window always reports its customers list, so every partners call reads as
    // qCustomers.
    if (auto *partners = qobject_cast<vlm::TfrmPartners *>(dialog))
        return QStringLiteral("TfrmPartners %1 %2")
            .arg(partners->qCustomers()->objectName(), mode(partners->Tag, partners->bSelect));
    // Any other dialog class gives "?", which no data row expects, so an unexpected chooser fails
    // the comparison in choosersOpen.
    return QStringLiteral("?");
}

// The number of saved layout rows of operator `userId`.
int layoutRows(QSqlDatabase db, int userId)
{
    // Counts the uFields rows of one operator. layoutsRoundTrip expects one row per grid column
    // after a saving close, and zero otherwise.
    return scalar(db, QStringLiteral("SELECT count(*) FROM uFields WHERE UserID = ?"), {userId}).toInt();
}

// Runs the application's event loop until the program ends; false when it
// does not end within a few seconds.
bool runUntilEnd(const std::function<void()> &action)
{
    // Queued with zero delay so the action runs inside the loop that exec starts below; the test
    // relies on the program ending that loop itself.
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    // If the program never ends, the guard leaves the loop with code 1 after 5000 ms, so the
    // caller gets false instead of a hung test.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    // Only an exit code of 0 counts as an ended program; the guard's 1, or any other code, gives
    // false.
    return QCoreApplication::exec() == 0;
}


// The controls an operator reads or uses inside `area` (the grids' own
// parts aside): labels, buttons, edits, boxes and memos.
QList<QWidget *> visibleControls(QWidget *area)
{
    QList<QWidget *> controls;
    for (QWidget *w : area->findChildren<QWidget *>()) {
        // isVisibleTo(area) asks whether the widget would show whenever area shows, so controls on
        // hidden inner pages are skipped.
        if (!w->isVisibleTo(area))
            continue;
        // Only widgets an operator reads or types into are checked; frames, panels and other
        // containers are left out.
        const bool control = qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)
                             || qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w)
                             || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w)
                             || qobject_cast<QLineEdit *>(w);
        if (!control)
            continue;
        // Parts of a grid, of a navigator bar, of a box or of a memo.
        bool part = false;
        // Walks the parent chain up to, but not including, area. A grid, box, spin box, scroll
        // area or navigator bar anywhere on the way marks the widget as an inner piece of a larger
        // control, whose layout belongs to that control.
        for (QWidget *p = w->parentWidget(); p && p != area; p = p->parentWidget())
            if (qobject_cast<vlm::widgets::DataGrid *>(p) || qobject_cast<QComboBox *>(p)
                || qobject_cast<QAbstractSpinBox *>(p) || qobject_cast<QAbstractScrollArea *>(p)
                || p->inherits("vlm::widgets::NavigatorBar"))
                part = true;
        if (!part)
            controls << w;
    }
    // Order follows findChildren, so the pairwise overlap check in roomAtStartingSize compares
    // each pair exactly once.
    return controls;
}

// Why the title at `pos` does not fit its column, or nothing: the whole
// title on one line, or (a grid with multi-line titles) every word within
// the column and all lines within the title row.
QString titleMisfit(vlm::widgets::DataGrid *grid, int pos, bool wraps)
{
    QHeaderView *header = grid->view()->horizontalHeader();
    // Header sections draw their text inside this margin on both sides. With a 100-pixel column
    // and a 3-pixel margin, the title gets 94 pixels.
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int room = grid->columnWidth(pos) - 2 * margin;
    const QString title = grid->columnTitle(pos);
    const QFontMetrics metrics = header->fontMetrics();
    // The rectangle is as wide as the room (at least 1, so a zero-width column still gives a valid
    // rectangle) and very tall. With word wrap the returned height grows with the line count;
    // without it, the width shows what one line needs.
    const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(room, 1), 100000),
                                              wraps ? int(Qt::TextWordWrap) : 0, title);
    // The title may use the header height less 2 pixels. Too wide or too tall both produce the
    // message, which the caller prints on failure.
    if (needed.width() > room || needed.height() > header->height() - 2)
        return QStringLiteral("title \"%1\" needs %2x%3 in a column of %4 with a title row of %5")
            .arg(title)
            .arg(needed.width())
            .arg(needed.height())
            .arg(room)
            .arg(header->height());
    // An empty string means the title fits.
    return QString();
}

}  // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies rows to the slot of the
// same name, which reads them with QFETCH.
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
    void refreshWithoutServer();
    void balloonsAreCut();
    void choosersOpen_data();
    void choosersOpen();
    void layoutsRoundTrip_data();
    void layoutsRoundTrip();
    void wizardFromNew();
    void settingsAndAbout();
    void pageActivation_data();
    void pageActivation();
    void todayDoubleClick();
    void problemRequests();
    void jumpToCI();
    void columnChooserOnGrids();
    void roomAtStartingSize_data();
    void roomAtStartingSize();
    void partnerListOnDemand();

private:
    // Starts a window logged on as `role` to `tdb`; the program folder has
    // no language files unless `folder` names one.
    std::unique_ptr<TMainForm> start(TestDatabase &tdb, const QString &role, FakeNotifier *tray = nullptr,
                                     const QString &folder = QString());
    // The operator Anna, logged on.
    std::unique_ptr<TMainForm> startOperator(TestDatabase &tdb);

    // Passed to useSettingsFolder in initTestCase and kept for the whole run, since a
    // QTemporaryDir deletes its folder when destroyed.
    QTemporaryDir m_settingsDir;
    // An empty folder, so a window started from it finds no language files.
    // loginWithoutOperatorRow's first row and startUp's empty title expect that untranslated
    // state.
    QTemporaryDir m_noLanguage;
};

void TstMainForm::initTestCase()
{
    // Both temporary folders must exist before any settings are written or any window starts.
    QVERIFY(m_settingsDir.isValid() && m_noLanguage.isValid());
    useSettingsFolder(m_settingsDir);
    VLM_TEST_DATABASE(tdb);
    // Both roles are created once here and dropped in cleanupTestCase, so every later test can log
    // on under them.
    QVERIFY(createOperatorRoles(tdb.db(), {Operator, NoRow}));
}

void TstMainForm::cleanupTestCase()
{
    // Drops the same two roles that initTestCase created.
    dropRoles({Operator, NoRow});
}

void TstMainForm::init()
{
    // Uses the same organisation and application names as setLanguage, so clearing here removes
    // the language and every other value an earlier test stored.
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.clear();
}

std::unique_ptr<TMainForm> TstMainForm::start(TestDatabase &tdb, const QString &role, FakeNotifier *tray,
                                              const QString &folder)
{
    // An empty folder argument falls back to the language-free folder. This also covers
    // runtimeDir() returning empty when its variable is unset.
    return startMainForm(tdb, role, folder.isEmpty() ? m_noLanguage.path() : folder, tray);
}

std::unique_ptr<TMainForm> TstMainForm::startOperator(TestDatabase &tdb)
{
    // Gives the Operator login its operator row before starting; without a row, FormCreate fails
    // as loginWithoutOperatorRow shows.
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    return start(tdb, Operator);
}

void TstMainForm::loginWithoutOperatorRow_data()
{
    QTest::addColumn<bool>("languageFiles");
    QTest::addColumn<QString>("text");
    // Without language files the message shows its raw keys around the same line breaks. Both rows
    // check that the login name is quoted into the text.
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
    // A stored layout row for Anna, so the test can show that a failed start leaves the layout
    // table untouched.
    execOrFail(tdb.db(),
               QStringLiteral("INSERT INTO uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, Visible) "
                              "VALUES (?, 'Issues', 0, 'Subject', 120, 1)"),
               {anna});
    // Joins every uFields row into one string, so any added, removed or changed row makes the
    // later value differ from before.
    const QString layouts = QStringLiteral("SELECT string_agg(concat_ws('|', UserID, TableName, ColumnIndex, "
                                           "ColumnName, ColumnWidth, Visible), ',') FROM uFields");
    const QString before = scalar(tdb.db(), layouts).toString();

    // The tray is created available, so its staying hidden proves the window never reached the
    // point of showing it.
    auto *tray = new FakeNotifier(true);
    TMainForm window(tray);
    window.setProgramFolder(languageFiles ? runtimeDir() : m_noLanguage.path());
    // The driver answers the login with NoRow and records each message box's text, icon and
    // buttons for the checks below.
    ModalDriver driver(tdb, NoRow);
    // FormCreate returns false when the login matches no operator row.
    QVERIFY(!window.FormCreate());

    QCOMPARE(driver.logins, 1);
    QCOMPARE(driver.texts, QStringList{text});
    QCOMPARE(driver.icons.value(0), QMessageBox::Critical);
    QCOMPARE(driver.buttons.value(0), QMessageBox::StandardButtons(QMessageBox::Ok));
    // A failed start leaves no current user, no shown window, no running poll timer and no tray
    // icon.
    QCOMPARE(window.CurrentUserID(), 0);
    QVERIFY(!window.isVisible());
    QVERIFY(!window.poll().CheckNew->isActive());
    QVERIFY(!tray->visible);
    // The layout table is exactly as before the start.
    QCOMPARE(scalar(tdb.db(), layouts).toString(), before);
}

void TstMainForm::cancelledLogin()
{
    VLM_TEST_DATABASE(tdb);
    TMainForm window(new FakeNotifier);
    window.setProgramFolder(m_noLanguage.path());
    // Driven with an empty name, the start fails without any message, unlike the missing-row case.
    ModalDriver driver(tdb, QString());
    QVERIFY(!window.FormCreate());
    QCOMPARE(driver.logins, 1);
    QVERIFY(driver.texts.isEmpty());
    // The connection and both data sets stay closed, so nothing was read.
    QVERIFY(!window.DBServer().isOpen());
    QVERIFY(!window.qSettings->isOpen());
    QVERIFY(!window.qNewIssues->isOpen());
    QVERIFY(!window.poll().CheckNew->isActive());
    QVERIFY(!window.isVisible());
}

void TstMainForm::startUp()
{
    VLM_TEST_DATABASE(tdb);
    // The login matches the operator row without regard to case.
    const int anna = addOperator(tdb.db(), Operator.toUpper(), QStringLiteral("Anna"));
    auto *tray = new FakeNotifier;
    // start returns null when FormCreate fails, hence the check before dereferencing.
    auto window = start(tdb, Operator, tray);
    QVERIFY(window);
    TMainForm &w = *window;

    QCOMPARE(w.CurrentUserID(), anna);
    // The settings data set holds the login as typed in lower case, while the operator row was
    // stored in upper case.
    QCOMPARE(w.qSettings->value(QStringLiteral("sysuser")).toString(), Operator);
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    QCOMPARE(w.requestsPage()->PageControl->currentWidget(), w.requestsPage()->MainPage);
    QCOMPARE(w.today()->DateToday->date(), QDate::currentDate());
    // The window opens on the Today page, so every request item is disabled, while new and open
    // request stay usable.
    for (QAction *item : w.menus.requestItems())
        QVERIFY2(!item->isEnabled(), qPrintable(item->objectName()));
    QVERIFY(w.menus.mMainNewRequest->isEnabled());
    QVERIFY(w.menus.mOpenRequest->isEnabled());
    QCOMPARE(tray->tip, QStringLiteral("Velmora"));
    QCOMPARE(tray->menu.data(), w.menus.TrayMenu);
    QVERIFY(tray->visible);
    QVERIFY(w.poll().CheckNew->isActive());
    // Once logged on, the poll for new requests runs every 10000 ms.
    QCOMPARE(w.poll().CheckNew->interval(), 10000);
    QCOMPARE(w.windowTitle(), QString());  // no language file

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The request editor starts at 3 pixels high, both as stored and as laid out.
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 3);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 3);
    // The editor keeps its height when the window grows.
    w.resize(w.width() + 100, w.height() + 100);
    // A short wait lets the resize be laid out before the height is read again.
    QTest::qWait(20);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 3);
    // Opened while the request page is hidden, the editor has that height
    // once the page is shown.
    w.requestsPage()->setEditPanelHeight(300);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
    w.MainPageControl->setCurrentWidget(w.requestsPage());
    // QTRY_COMPARE waits, because the stored height reaches the editor only once the request page
    // has been shown and laid out.
    QTRY_COMPARE(w.requestsPage()->EditPanel->height(), 300);
    w.requestsPage()->setEditPanelHeight(1);
    // Shrinking while the page is visible takes effect at once.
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
    // The language must be stored before start; init has already cleared it for this row.
    setLanguage(language);
    // The runtime folder holds the language files, so the title, tab text and menu come
    // translated.
    auto window = start(tdb, Operator, nullptr, runtimeDir());
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("Velmora"));
    QCOMPARE(window->MainPageControl->tabText(window->MainPageControl->indexOf(window->requestsPage())), requests);
    QCOMPARE(window->menus.mExit->text(), exit);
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

    // Only a user's tab click or the Today menu item resets the Today date; setting the page from
    // code leaves the date alone, as the "code: Today" row checks.
    QTest::newRow("user: Requests") << "pToday" << "user" << "pIssues" << "pIssues" << true << false;
    QTest::newRow("user: Today") << "pIssues" << "user" << "pToday" << "pToday" << false << true;
    QTest::newRow("user: Reports") << "pIssues" << "user" << "pReports" << "pReports" << false << false;
    // Ctrl+Tab moves from Today to the next tab, which this row expects to be Requests.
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
    auto window = startOperator(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The starting page is set from code and the date set after it, so any reset seen later comes
    // from the switch under test.
    w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(from));
    w.today()->DateToday->setDate(OldDate);

    if (how == QLatin1String("user")) {
        QTabBar *bar = w.MainPageControl->findChild<QTabBar *>();
        const int index = w.MainPageControl->indexOf(w.findChild<QWidget *>(what));
        // Clicks the centre of the target tab in the tab bar, as a user would.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    } else if (how == QLatin1String("keys")) {
        QTest::keyClick(w.MainPageControl, Qt::Key_Tab, Qt::ControlModifier);
    } else if (how == QLatin1String("code")) {
        w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(what));
    } else {
        QAction *item = w.findChild<QAction *>(what);
        // The menu item must exist and be enabled before it is triggered.
        QVERIFY(item && item->isEnabled());
        item->trigger();
    }

    QCOMPARE(w.MainPageControl->currentWidget()->objectName(), shown);
    // The seven request items follow the page shown: enabled on Requests, disabled elsewhere.
    for (QAction *item : w.menus.requestItems())
        QVERIFY2(item->isEnabled() == enabled, qPrintable(item->objectName()));
    // New request and open request stay enabled whatever page is shown.
    QVERIFY(w.menus.mMainNewRequest->isEnabled() && w.menus.mOpenRequest->isEnabled());
    QCOMPARE(w.today()->DateToday->date(), todayReset ? QDate::currentDate() : OldDate);
}

void TstMainForm::todayCalendarRefreshes()
{
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    vlm::TodayContent &today = *w.today();
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    // Counts reads of the Today list; choosing a day should cause exactly one.
    QSignalSpy refreshes(today.qToday, &vlm::data::DataSet::afterOpen);
    // The user picks a day in the drop-down calendar; it closes.
    QCalendarWidget *calendar = today.DateToday->calendarWidget();
    // The calendar sits in its own popup window, separate from the main window.
    QWidget *popup = calendar->window();
    QVERIFY(popup != &w);
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    // Showing the popup alone reads nothing.
    QCOMPARE(refreshes.size(), 0);
    calendar->setSelectedDate(OldDate);
    // The selection is moved first and clicked is then emitted, as the calendar does for a mouse
    // click on that day.
    emit calendar->clicked(OldDate);
    QTRY_VERIFY(!popup->isVisible());
    QCOMPARE(today.DateToday->date(), OldDate);
    // QTRY waits for the read that follows the date change.
    QTRY_COMPARE(refreshes.size(), 1);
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
    // Gives the window time to handle the state change before its visibility is checked.
    QTest::qWait(50);
    // Without a notification area the window stays where it can be found.
    QCOMPARE(w.isVisible(), !trayAvailable);

    // A click on the tray icon brings the window back and restores it from minimised, whether it
    // was hidden or not.
    tray->click();
    QVERIFY(w.isVisible());
    QVERIFY(!w.isMinimized());

    // The tray item does the same.
    w.showMinimized();
    QTest::qWait(50);
    // Triggering the tray menu's open item must give the same result as the icon click.
    w.menus.mOpenVLM->trigger();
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
        // The script writes its argument count into a file beside itself; "0" shows the program
        // was started with no arguments.
        script.write("#!/bin/sh\necho \"$#\" > \"$(dirname \"$0\")/started\"\n");
    }
    // Only the owner gets execute permission, which is enough for the test process to run it.
    QVERIFY(QFile::setPermissions(admin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    TMainForm window(new FakeNotifier);
    window.setProgramFolder(folder);
    window.menus.mAdmin->trigger();
    // Starting happens asynchronously, so the marker is awaited for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    // The file can appear before its contents are written, so the contents are polled as well.
    QTRY_COMPARE_WITH_TIMEOUT(
        [&] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        }(),
        QByteArray("0"), 5000);
    // No shell-ran file in the base folder or the current folder means the part after the
    // semicolon never ran as a command.
    QVERIFY(!QFile::exists(base.filePath(QStringLiteral("shell-ran"))));
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("shell-ran"))));

    // The tray item starts it too.
    QVERIFY(QFile::remove(marker));
    window.menus.mAdministrator->trigger();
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
    // Called once the program folder and language are set, so the help item works with the
    // language of this row.
    vlm::LoadLanguage();

    UrlCatcher catcher;
    // Sends file URLs to the catcher instead of a desktop viewer, so nothing opens and the URL can
    // be checked.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    // Started elsewhere, so that a relative name would not be found.
    const QString before = QDir::currentPath();
    // Moves the current folder to the temporary folder, so a relative help path would resolve in
    // the wrong place and fail the checks below.
    QDir::setCurrent(QDir::tempPath());
    window.menus.mHelp->trigger();
    // Restored straight after the trigger so later tests run in the original folder.
    QDir::setCurrent(before);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    QCOMPARE(catcher.urls.size(), 1);
    const QString path = catcher.urls.first().toLocalFile();
    QVERIFY2(QDir::isAbsolutePath(path), qPrintable(path));
    // The expected path joins the program folder, the language's help folder and index.html, made
    // absolute.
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
    // The driver records the warning shown when the page cannot be opened.
    ModalDriver driver(tdb, QString());
    window.menus.mHelp->trigger();
    QCOMPARE(driver.texts.size(), 1);
    const QString page = QDir::toNativeSeparators(QDir(runtimeDir()).absoluteFilePath(QStringLiteral("VelmorahelpENG/index.html")));
    // The warning's text ends with the page's full path in native separators.
    QVERIFY2(driver.texts.first().endsWith(page), qPrintable(driver.texts.first()));
    QCOMPARE(driver.icons.first(), QMessageBox::Warning);
}

void TstMainForm::ending_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("closeEvents");
    // mExit ends without a close event. The close box and the tray's close item each send one,
    // even with the connection gone or the window hidden in the tray.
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

    // The server connection is closed first to check that ending still completes without it.
    if (how == QLatin1String("lost"))
        w.DBServer().close();
    if (how == QLatin1String("mCloseVLM")) {
        // With a tray present, minimising hides the window; mCloseVLM is then used from that
        // hidden state.
        w.showMinimized();
        QTRY_VERIFY(!w.isVisible());
    }

    // The chosen way of ending runs inside the event loop, and the program must end that loop
    // within the guard's five seconds.
    const bool ended = runUntilEnd([&] {
        if (how == QLatin1String("mExit"))
            w.menus.mExit->trigger();
        else if (how == QLatin1String("mCloseVLM"))
            w.menus.mCloseVLM->trigger();
        else
            w.close();
    });
    QVERIFY(ended);
    QCOMPARE(counter.closes, closeEvents);
    // After ending, polling has stopped and the tray icon is hidden.
    QVERIFY(!w.poll().CheckNew->isActive());
    QVERIFY(!tray->visible);
    // Nothing holds the connection when the window removes it.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("removeDatabase")));
    // Destroying the window while failOnWarning is armed turns any removeDatabase warning into a
    // test failure.
    window.reset();
}

void TstMainForm::refreshWithoutServer()
{
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    QStringList errors;
    // Errors are collected rather than shown. The scope guard restores the previous handler even
    // when a failing check returns early.
    const auto previous = vlm::widgets::setErrorHandler([&errors](QWidget *, const QString &text) { errors << text; });
    const auto restore = qScopeGuard([&] { vlm::widgets::setErrorHandler(previous); });
    // The list stays as it was read, and the operator is told why.
    const int rows = window->requestsPage()->qIssues->rowCount();
    window->DBServer().close();
    // bRefreshClick returns false when the connection is closed.
    QVERIFY(!window->requestsPage()->bRefreshClick());
    QCOMPARE(errors, QStringList{QStringLiteral("No connection to the database.")});
    // The row count is unchanged, so the failed refresh kept the rows already read.
    QCOMPARE(window->requestsPage()->qIssues->rowCount(), rows);
}

void TstMainForm::balloonsAreCut()
{
    // The notification area shows 63 characters of title and 255 of text.
    FakeNotifier tray(true);
    // The timeout is given in seconds and stored as 60000 ms.
    tray.showBalloon(QString(70, QLatin1Char('t')), QString(300, QLatin1Char('x')), FakeNotifier::Icon::Error, 60);
    tray.showBalloon(QStringLiteral("Velmora"), QStringLiteral("short"), FakeNotifier::Icon::Information, 60);
    QCOMPARE(tray.balloons.size(), 2);
    // The 70-character title is cut to 63 characters and the 300-character text to 255.
    QCOMPARE(tray.balloons.at(0).title, QString(63, QLatin1Char('t')));
    QCOMPARE(tray.balloons.at(0).text, QString(255, QLatin1Char('x')));
    QCOMPARE(tray.balloons.at(0).icon, FakeNotifier::Icon::Error);
    QCOMPARE(tray.balloons.at(0).timeoutMs, 60000);
    QCOMPARE(tray.balloons.at(1).title, QStringLiteral("Velmora"));
    // Short values pass through unchanged.
    QCOMPARE(tray.balloons.at(1).text, QStringLiteral("short"));
}

void TstMainForm::choosersOpen_data()
{
    // Where the item or button is: "menu" (the main window), "issues" (the
    // request editor's main page), "solution", "ci", "clients" (detail
    // pages), "problems", "reports" (main pages), "wizard".
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("opened");

    // Each row gives where the control is, its object name, and the chooser expected as describe
    // formats it. The same name can appear in two scopes, such as Button3 in issues and in wizard.
    const struct {
        const char *scope, *name, *opened;
    } rows[] = {
        {"menu", "mSLA", "TfrmEdit qSLA info"},
        {"menu", "mPartners", "TfrmPartners qCustomers info"},
        {"menu", "mPartnerGroups", "TfrmEdit qPartnerGroups info"},
        {"menu", "mCommunications", "TfrmEdit qCommunications info"},
        {"menu", "mUsers", "TfrmEdit qUsers info"},
        {"menu", "mRequestCategories", "TfrmEdit qCategories info"},
        {"menu", "mRequestStatuses", "TfrmEdit qStatuses info"},
        {"menu", "mActionsTypes", "TfrmEdit qActionTypes info"},
        {"menu", "mProblemStatuses", "TfrmEdit qProblemStatuses info"},
        {"menu", "mCIModels", "TfrmEdit qModels info"},
        {"menu", "mCIStatuses", "TfrmEdit qCIStatus info"},
        {"issues", "Button1", "TfrmPartners qCustomers edit"},
        {"issues", "Button2", "TfrmEdit qCategories edit"},
        {"issues", "Button3", "TfrmEdit qStatuses edit"},
        {"issues", "Button4", "TfrmEdit qUsers edit"},
        {"issues", "Button9", "TfrmEdit qSLA edit"},
        {"solution", "Button14", "TfrmEdit qProblems edit"},
        {"ci", "Button5", "TfrmEdit qModels edit"},
        {"ci", "Button6", "TfrmEdit qCIStatus edit"},
        {"ci", "Button7", "TfrmPartners qCustomers edit"},
        {"ci", "Button8", "TfrmPartners qCustomers edit"},
        {"clients", "bAdd", "TfrmPartners qCustomers select"},
        {"clients", "bAddGroup", "TfrmEdit qPartnerGroups select"},
        {"problems", "Button13", "TfrmEdit qProblemStatuses edit"},
        {"reports", "Button17", "TfrmPartners qCustomers select"},
        {"reports", "Button18", "TfrmEdit qUsers select"},
        {"reports", "Button19", "TfrmEdit qCategories select"},
        {"wizard", "Button3", "TfrmPartners qCustomers select"},
        {"wizard", "Button2", "TfrmEdit qCategories select"},
        {"wizard", "Button5", "TfrmEdit qUsersF select"},
        {"wizard", "Button7", "TfrmEdit qSLA select"},
        {"wizard", "Button14", "TfrmEdit qProblems select"},
    };
    // Row names join scope and name, which keeps every row name unique.
    for (const auto &r : rows)
        QTest::addRow("%s %s", r.scope, r.name) << r.scope << r.name << r.opened;
}

void TstMainForm::choosersOpen()
{
    QFETCH(QString, scope);
    QFETCH(QString, name);
    QFETCH(QString, opened);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (?, ?, 'Printer')"),
               {anna, acme});
    // A request and a configuration item for the one partner give the request and CI pages a
    // current row to work on.
    execOrFail(admin, QStringLiteral("INSERT INTO tCIs (OwnerID, Serial) VALUES (?, 'S1')"), {acme});
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    vlm::RequestsPage *r = w.requestsPage();
    // Opening the request panel makes the new request current, which the checks on the pages below
    // need.
    w.mRequestPanelClick();
    QCOMPARE(r->CurrentIssueID() != 0, true);

    QStringList shown;
    // Each chooser is recorded and then rejected at once, instead of waiting for a user.
    w.choosers()->setModalRun([&](vlm::ChooserDialog *dialog) {
        shown << describe(dialog);
        dialog->reject();
        return int(QDialog::Rejected);
    });

    QWidget *where = nullptr;
    if (scope == QLatin1String("issues")) {
        where = r->MainPage;
    } else if (scope == QLatin1String("solution")) {
        where = w.solutionPage();
    } else if (scope == QLatin1String("ci")) {
        // The CI page is made current and the history reloaded so its list reads the item; the row
        // count confirms the read.
        r->PageControl->setCurrentWidget(r->CIPage);
        r->ReloadHistory();
        QVERIFY(w.ciPage()->qCIs->rowCount() == 1);
        where = w.ciPage();
    } else if (scope == QLatin1String("clients")) {
        where = w.clientsPage();
    } else if (scope == QLatin1String("problems")) {
        w.mProblemsClick();
        where = w.problemsPage();
    } else if (scope == QLatin1String("reports")) {
        where = w.reportsPage();
    }

    if (scope == QLatin1String("menu")) {
        QAction *item = w.findChild<QAction *>(name);
        QVERIFY(item);
        item->trigger();
    } else if (scope == QLatin1String("wizard")) {
        // When the wizard appears, the named button is clicked inside it; closed counts the
        // wizards handled.
        ModalCloser<vlm::TfNewIssue> wizards([&](vlm::TfNewIssue *wizard) {
            if (auto *button = wizard->findChild<QAbstractButton *>(name))
                button->click();
        });
        // bNew on the request page opens the wizard, whose button then opens the chooser.
        r->bNew->click();
        QCOMPARE(wizards.closed.size(), 1);
    } else {
        QVERIFY(where);
        auto *button = where->findChild<QAbstractButton *>(name);
        QVERIFY(button);
        button->click();
    }
    // Exactly one chooser must have opened, in the expected class, list and mode.
    QCOMPARE(shown, QStringList{opened});
}

void TstMainForm::layoutsRoundTrip_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saved");
    // Only closing with the close box saves layouts; mExit and a lost connection save none.
    QTest::newRow("close") << "close" << true;
    QTest::newRow("mExit") << "mExit" << false;
    QTest::newRow("connection lost") << "lost" << false;
}

void TstMainForm::layoutsRoundTrip()
{
    QFETCH(QString, how);
    QFETCH(bool, saved);
    VLM_TEST_DATABASE(tdb);
    const int anna = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    int columns = 0;
    {
        auto window = start(tdb, Operator);
        QVERIFY(window);
        const auto grids = window->layoutGrids();
        // Ten grids, in the order of GridLayoutKeys. Their columns add up to the number of rows a
        // save writes.
        QCOMPARE(grids.size(), 10);
        QStringList keys;
        for (const auto &[key, grid] : grids) {
            keys << key;
            columns += grid->columnCount();
        }
        QCOMPARE(keys, vlm::GridLayoutKeys());
        vlm::widgets::DataGrid *main = window->requestsPage()->MainGrid;
        // Hides one column and resizes another so both changes can be looked for after the
        // restart.
        main->setColumnVisible(1, false);
        window->today()->gToday->setColumnWidth(1, 333);
        if (how == QLatin1String("lost"))
            window->DBServer().close();
        QVERIFY(runUntilEnd([&] {
            if (how == QLatin1String("mExit"))
                window->menus.mExit->trigger();
            else
                window->close();
        }));
    }
    // A saved close stores a row for every column of every grid, not only for the two changed.
    QCOMPARE(layoutRows(tdb.db(), anna), saved ? columns : 0);

    auto window = start(tdb, Operator);
    QVERIFY(window);
    // The second start shows the saved layout when there was one, and the defaults otherwise.
    QCOMPARE(window->requestsPage()->MainGrid->isColumnVisible(1), !saved);
    QCOMPARE(window->today()->gToday->columnWidth(1) == 333, saved);
}

void TstMainForm::wizardFromNew()
{
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    bool kept = false;
    bool onRequests = false;
    // Runs while the wizard is open, so it sees the window's pointer to the wizard and the page
    // shown at that moment.
    ModalCloser<vlm::TfNewIssue> wizards([&](vlm::TfNewIssue *wizard) {
        kept = w.newIssueWindow() == wizard;
        onRequests = w.MainPageControl->currentWidget() == w.requestsPage();
    });
    // The new-request item opens the wizard over the request page.
    w.menus.mNewRequest->trigger();
    QCOMPARE(wizards.closed.size(), 1);
    QVERIFY(kept);
    QVERIFY(onRequests);
    // The wizard frees itself on closing.
    QTRY_VERIFY(!w.newIssueWindow());
}

void TstMainForm::settingsAndAbout()
{
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    {
        ModalCloser<vlm::TfrmAbout> abouts;
        w.menus.mAbout->trigger();
        // The About dialog opens once from its menu item.
        QCOMPARE(abouts.closed.size(), 1);
    }
    // The settings window writes the reports folder; the main window reads
    // its settings again afterwards.
    ModalCloser<vlm::TfrmSettings> settings([](vlm::TfrmSettings *dialog) {
        auto *path = dialog->findChild<QLineEdit *>(QStringLiteral("DBEdit1"));
        QVERIFY(path);
        // Selecting all first makes the typed path replace the old one.
        path->selectAll();
        QTest::keyClicks(path, QStringLiteral("/srv/reports"));
    });
    w.menus.mSettings->trigger();
    QCOMPARE(settings.closed.size(), 1);
    // Read back through the main window's settings data set, which shows the settings were read
    // again after the dialog closed.
    QCOMPARE(w.qSettings->value(QStringLiteral("ReportsPath")).toString(), QStringLiteral("/srv/reports"));
}

void TstMainForm::pageActivation_data()
{
    QTest::addColumn<QString>("page");
    QTest::newRow("Problems") << "pProblems";
    QTest::newRow("Configuration database") << "pCIDB";
    QTest::newRow("Reports") << "pReports";
    QTest::newRow("Today") << "pToday";
}

void TstMainForm::pageActivation()
{
    QFETCH(QString, page);
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    // The request panel is made current first, so the tested page starts out hidden.
    w.mRequestPanelClick();
    const QHash<QString, vlm::data::DataSet *> lists{
        {QStringLiteral("pProblems"), w.problems()->qProblems},
        {QStringLiteral("pCIDB"), w.cidb()->qAllCIs},
        {QStringLiteral("pReports"), w.reports()->qReports},
        {QStringLiteral("pToday"), w.today()->qToday},
    };
    // Counts reads of the list that belongs to the tested page.
    QSignalSpy reads(lists.value(page), &vlm::data::DataSet::afterOpen);
    w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(page));
    QCOMPARE(reads.size(), 0);  // set from code
    w.mRequestPanelClick();
    w.MainPageControl->setCurrentWidget(w.findChild<QWidget *>(page));
    // MainPageControlChange, called after the page is set again from code, must read the page's
    // list.
    w.MainPageControlChange();
    QVERIFY(reads.size() > 0);
    QVERIFY(lists.value(page)->isOpen());
}

void TstMainForm::todayDoubleClick()
{
    VLM_TEST_DATABASE(tdb);
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    const int boris = addOperator(tdb.db(), QStringLiteral("tst_mf_boris"), QStringLiteral("Boris"));
    // A request of Boris's, so the Today list has a row for him.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (?, 1, 'A')"), {boris});
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    vlm::TodayContent *today = w.today();
    // Moves the Today list to Boris's row; the test fails if no such row exists.
    QVERIFY(today->qToday->locate(QStringLiteral("userid"), boris));
    QSignalSpy refreshed(w.requestsPage()->qIssues, &vlm::data::DataSet::afterOpen);
    // The double-click switches to requests, filters them to that row's operator and reads the
    // list once.
    today->gTodayDblClick();
    QCOMPARE(w.MainPageControl->currentWidget(), w.requestsPage());
    QCOMPARE(w.requestsPage()->cbUsers->keyValue().toInt(), boris);
    QCOMPARE(refreshed.size(), 1);
}

void TstMainForm::problemRequests()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int problem = scalar(admin, QStringLiteral("INSERT INTO tProblems (ProblemName, Notes, PriorityID, "
                                                     "ProblemStatusID) VALUES ('Outage', '', 1, 1) RETURNING ProblemID"))
                            .toInt();
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, ProblemID) VALUES (?, 1, 'A', ?)"),
               {anna, problem});
    // A second request with no problem, which the filtered list must leave out.
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (0, 1, 'B')"));
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    w.mProblemsClick();
    vlm::ProblemsContent *problems = w.problems();
    QVERIFY(problems->qProblems->locate(QStringLiteral("ProblemID"), problem));
    // Showing the problem's requests turns off the operator and open-only filters; exactly one
    // request links to the problem.
    problems->bShowRequests->click();
    vlm::RequestsPage *r = w.requestsPage();
    QCOMPARE(w.MainPageControl->currentWidget(), r);
    QVERIFY(!r->cbCheckUsers->isChecked());
    QVERIFY(!r->cbOpenRequestsOnly->isChecked());
    QCOMPARE(r->qIssues->rowCount(), 1);
    QCOMPARE(r->CurrentIssueID() != 0, true);
}

void TstMainForm::jumpToCI()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    // A first item, S0, so the jump has to move to the second item rather than stay on the first
    // row.
    execOrFail(admin, QStringLiteral("INSERT INTO tCIs (OwnerID, Serial) VALUES (?, 'S0')"), {acme});
    const int ci = scalar(admin, QStringLiteral("INSERT INTO tCIs (OwnerID, Serial) VALUES (?, 'S1') RETURNING CIid"),
                          {acme})
                       .toInt();
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, ProblemCIid) "
                                     "VALUES (?, ?, 'A', ?)"),
               {anna, acme, ci});
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    w.mRequestPanelClick();
    // bJump on the solution page switches to the configuration database with its list open on the
    // request's item.
    w.solutionPage()->bJump->click();
    QCOMPARE(w.MainPageControl->currentWidget(), w.cidbPage());
    vlm::data::DataSet *cis = w.cidb()->qAllCIs;
    QVERIFY(cis->isOpen());
    QCOMPARE(cis->value(QStringLiteral("CIid")).toInt(), ci);
}

void TstMainForm::columnChooserOnGrids()
{
    VLM_TEST_DATABASE(tdb);
    auto window = startOperator(tdb);
    QVERIFY(window);
    QList<vlm::widgets::DataGrid *> grids;
    for (const auto &[key, grid] : window->layoutGrids())
        grids << grid;
    vlm::TfrmPartners *partners = window->choosers()->partners();
    // The partners window's three grids join the ten layout grids.
    grids << partners->EditGrid << partners->gContacts << partners->gGroups;

    QList<vlm::widgets::DataGrid *> configured;
    ModalCloser<vlm::TColumnProp> choosers(
        [&](vlm::TColumnProp *chooser) { configured << chooser->EditedGrid.data(); });
    for (vlm::widgets::DataGrid *grid : grids) {
        // A left press must open nothing; only the right press opens the column chooser, once per
        // grid.
        emit grid->mousePressed(grid, Qt::LeftButton);
        emit grid->mousePressed(grid, Qt::RightButton);
    }
    // The edited grids, in order, match the pressed grids, so no press opened a chooser for the
    // wrong grid.
    QCOMPARE(configured, grids);
    QVERIFY(choosers.closed.size() == grids.size());
}

void TstMainForm::roomAtStartingSize_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("partners");  // the partners window, else the request editor
    QTest::addColumn<QString>("page");   // the tab shown
    QTest::addColumn<QString>("grid");   // empty: a page without a grid
    QTest::addColumn<int>("rows");       // rows the grid shows at least
    QTest::addColumn<int>("titles");     // 0 not checked, 1 on one line, 2 on one or more lines
    // Every case runs in both languages, so the texts of each are measured.
    for (int language : {0, 1}) {
        const char *tag = language ? "Russian" : "English";
        QTest::addRow("%s, request list and main page", tag) << language << false << "MainPage" << "MainGrid" << 5 << 0;
        QTest::addRow("%s, additional customers", tag) << language << false << "ClientsPage" << "gIssueClients" << 5 << 1;
        QTest::addRow("%s, attachments", tag) << language << false << "FilesPage" << "gFiles" << 5 << 1;
        QTest::addRow("%s, actions", tag) << language << false << "HistoryPage" << "gActions" << 4 << 1;
        QTest::addRow("%s, configuration items", tag) << language << false << "CIPage" << "gCIs" << 5 << 1;
        QTest::addRow("%s, solution", tag) << language << false << "SolutionPage" << "" << 0 << 0;
        // Partners window grids allow titles on more than one line.
        QTest::addRow("%s, partners", tag) << language << true << "MainPage" << "EditGrid" << 5 << 2;
        QTest::addRow("%s, contacts", tag) << language << true << "pContacts" << "gContacts" << 3 << 2;
        QTest::addRow("%s, group memberships", tag) << language << true << "pGroups" << "gGroups" << 4 << 2;
    }
}

// At the windows' starting sizes, with the request editor open, the grids
// show rows, titles fit their columns and no control is cut or lies over
// another.
void TstMainForm::roomAtStartingSize()
{
    QFETCH(int, language);
    QFETCH(bool, partners);
    QFETCH(QString, page);
    QFETCH(QString, grid);
    QFETCH(int, rows);
    QFETCH(int, titles);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    // A request with a configuration item, so that every grid has its
    // columns.
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    execOrFail(admin, QStringLiteral("INSERT INTO tCIs (OwnerID, Serial, WarrantyEXP) VALUES (?, 'S1', '2027-05-01')"),
               {acme});
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (?, ?, 'A')"), {anna, acme});
    setLanguage(language);
    auto window = start(tdb, Operator, nullptr, runtimeDir());
    QVERIFY(window);
    TMainForm &w = *window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The main window starts at 1005 by 574 pixels.
    QCOMPARE(w.size(), QSize(1005, 574));
    w.mRequestPanelClick();
    // A 300-pixel editor, the height checked again after the tab is shown.
    w.requestsPage()->setEditPanelHeight(300);

    QWidget *shown = &w;
    QTabWidget *tabs = w.requestsPage()->PageControl;
    if (partners) {
        vlm::TfrmPartners *partnersWindow = w.choosers()->partners();
        // Shown directly, without the operations that open its list.
        QVERIFY(partnersWindow->qCustomers()->isOpen() || partnersWindow->qCustomers()->open());
        partnersWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(partnersWindow));
        // The partners window starts at 399 by 510 pixels.
        QCOMPARE(partnersWindow->size(), QSize(399, 510));
        shown = partnersWindow;
        tabs = partnersWindow->detailPages;
    }
    auto *tab = tabs->findChild<QWidget *>(page);
    QVERIFY(tab);
    tabs->setCurrentWidget(tab);
    // PageControlChange is called by hand after the request editor's tab is set from code.
    if (!partners)
        w.requestsPage()->PageControlChange();
    // Lets the layout settle before sizes are measured.
    QTest::qWait(50);
    QCOMPARE(w.requestsPage()->EditPanel->height(), 300);

    if (!grid.isEmpty()) {
        auto *g = shown->findChild<vlm::widgets::DataGrid *>(grid);
        QVERIFY(g && g->isVisible());
        QVERIFY(g->view()->horizontalHeader()->count() > 0);
        // Rows that fit the viewport: a 150-pixel viewport with 30-pixel rows shows 5.
        const int shownRows = g->view()->viewport()->height() / g->view()->verticalHeader()->defaultSectionSize();
        QVERIFY2(shownRows >= rows, qPrintable(QStringLiteral("%1 rows").arg(shownRows)));
        // Titles are checked only for visible columns, and with wrapping only when the row asks
        // for titles on more than one line.
        if (titles != 0)
            for (int pos = 0; pos < g->columnCount(); ++pos)
                if (g->isColumnVisible(pos)) {
                    const QString misfit = titleMisfit(g, pos, titles == 2);
                    QVERIFY2(misfit.isEmpty(), qPrintable(misfit));
                }
    }

    const QList<QWidget *> controls = visibleControls(tab);
    QVERIFY(!controls.isEmpty());
    for (int i = 0; i < controls.size(); ++i) {
        QWidget *a = controls.at(i);
        const QString name = a->objectName();
        // A label must be at least as wide as its size hint and as tall as one line of its font.
        if (auto *label = qobject_cast<QLabel *>(a))
            QVERIFY2(label->width() >= label->sizeHint().width() && label->height() >= label->fontMetrics().height(),
                     qPrintable(name + u' ' + label->text()));
        // A button with text must be at least the text's width plus 4 pixels wide.
        if (auto *button = qobject_cast<QAbstractButton *>(a); button && !button->text().isEmpty())
            QVERIFY2(button->width() >= button->fontMetrics().horizontalAdvance(button->text()) + 4, qPrintable(name));
        const QRect ra(a->mapTo(tab, QPoint(0, 0)), a->size());
        // Each control's rectangle, mapped to tab coordinates, must lie inside the tab.
        QVERIFY2(tab->rect().contains(ra), qPrintable(name));
        // Each later control is compared once, so no two controls may overlap.
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget *b = controls.at(j);
            const QRect rb(b->mapTo(tab, QPoint(0, 0)), b->size());
            QVERIFY2(!ra.intersects(rb), qPrintable(name + QStringLiteral(" over ") + b->objectName()));
        }
    }
}

// The partner list is not read at start nor by a refresh: the customer
// box, the configuration item's supplier and owner and the grid show the
// names their rows bring; a choice names its partner by one look-up; the
// first drop-down of a partner box reads the list for every box, and a
// change of the partners is read by the next refresh.
void TstMainForm::partnerListOnDemand()
{
    using vlm::data::DataSet;
    using vlm::widgets::DbLookupComboBox;
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int bolt = addPartner(admin, QStringLiteral("Bolt"));
    execOrFail(admin, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (?, ?, 'Printer')"),
               {anna, acme});
    execOrFail(admin, QStringLiteral("INSERT INTO tCIs (OwnerID, SupplierID, Serial) VALUES (?, ?, 'S1')"), {acme, bolt});
    auto window = start(tdb, Operator);
    QVERIFY(window);
    TMainForm &w = *window;
    DataSet *partners = w.lookupLists()->customers();
    // The shared partner list stays closed after start.
    QVERIFY(!partners->isOpen());
    vlm::RequestsPage *r = w.requestsPage();
    w.mRequestPanelClick();
    // The list is still closed after the request panel opens.
    QVERIFY(!partners->isOpen());
    auto *customerBox = r->findChild<DbLookupComboBox *>(QStringLiteral("DBLookupComboboxEh5"));
    QVERIFY(customerBox);
    // The customer box shows the name carried by the request's own row.
    QCOMPARE(customerBox->shownText(), QStringLiteral("Acme"));

    r->PageControl->setCurrentWidget(r->CIPage);
    r->ReloadHistory();
    vlm::CIPage *ci = w.ciPage();
    QCOMPARE(ci->qCIs->rowCount(), 1);
    QCOMPARE(ci->qCIs->value(QStringLiteral("Supplier")).toString(), QStringLiteral("Bolt"));
    QCOMPARE(ci->supplierBox->shownText(), QStringLiteral("Bolt"));
    QCOMPARE(ci->ownerBox->shownText(), QStringLiteral("Acme"));
    // The CI page's boxes show names from the item's row, and the partner list stays closed.
    QVERIFY(!partners->isOpen());

    // A partner chosen in the partners window is named by its key.
    w.choosers()->setModalRun([&](vlm::ChooserDialog *dialog) {
        auto *partnersWindow = qobject_cast<vlm::TfrmPartners *>(dialog);
        // The partners window selects Bolt; any other chooser is rejected. The dialog's result is
        // returned as the modal run's result.
        if (partnersWindow && partnersWindow->qCustomers()->locate(QStringLiteral("CustomerID"), bolt))
            partnersWindow->bSelect->click();
        else
            dialog->reject();
        return dialog->result();
    });
    ci->ownerPicker->click();
    QCOMPARE(ci->qCIs->value(QStringLiteral("owner")).toString(), QStringLiteral("Bolt"));
    QCOMPARE(ci->ownerBox->shownText(), QStringLiteral("Bolt"));
    // The owner choice is already stored in the database.
    QCOMPARE(scalar(admin, QStringLiteral("SELECT OwnerID FROM tCIs WHERE Serial = 'S1'")).toInt(), bolt);
    r->PageControl->setCurrentWidget(r->MainPage);
    r->ReloadHistory();
    r->customerPicker->click();
    QCOMPARE(r->qIssues->value(QStringLiteral("customername")).toString(), QStringLiteral("Bolt"));
    QCOMPARE(customerBox->shownText(), QStringLiteral("Bolt"));
    // The customer choice on the request is stored in the same way.
    QCOMPARE(scalar(admin, QStringLiteral("SELECT CustomerID FROM tIssues WHERE Subject = 'Printer'")).toInt(), bolt);
    vlm::ReportsContent *reports = w.reports();
    // The contractor box starts empty, with key 0, until a partner is picked.
    QCOMPARE(reports->cbReportContractors->keyValue().toInt(), 0);
    reports->contractorPicker->click();
    QCOMPARE(reports->cbReportContractors->keyValue().toInt(), bolt);
    QCOMPARE(reports->cbReportContractors->shownText(), QStringLiteral("Bolt"));

    // The first drop-down reads the list (here the partners window has
    // read it without its counter: it is read once more), the others share it.
    partners->close();
    QSignalSpy reads(partners, &DataSet::afterOpen);
    customerBox->showPopup();
    customerBox->hidePopup();
    // The first drop-down reads the list once.
    QCOMPARE(reads.count(), 1);
    for (DbLookupComboBox *box : {ci->supplierBox, ci->ownerBox, w.reports()->cbReportContractors}) {
        box->showPopup();
        box->hidePopup();
    }
    // The other boxes use that same read and do not trigger another.
    QCOMPARE(reads.count(), 1);
    QVERIFY2(r->bRefreshClick(), "refresh");
    // With no partner added since the read, this refresh leaves the list unread.
    QCOMPARE(reads.count(), 1);
    // Choosing in the box names the partner.
    const int acmeRow = partners->findRow(partners->fieldIndex(QStringLiteral("CustomerID")), acme);
    QVERIFY(acmeRow >= 0);
    // activated is emitted with Acme's row, as picking it in the drop-down would do.
    customerBox->activated(acmeRow);
    QCOMPARE(r->qIssues->value(QStringLiteral("customername")).toString(), QStringLiteral("Acme"));
    // Posting the edited request must succeed.
    QVERIFY(r->DoPost());

    // A new partner is read by the next refresh.
    addPartner(admin, QStringLiteral("Cobalt"));
    QVERIFY2(r->bRefreshClick(), "refresh");
    // After Cobalt is added, the next refresh reads the list a second time, and the new partner is
    // in it.
    QCOMPARE(reads.count(), 2);
    QVERIFY(partners->findRow(partners->fieldIndex(QStringLiteral("CustomerName")), QStringLiteral("Cobalt")) >= 0);
}

// Builds main with an application object and runs every private slot in order of declaration.
QTEST_MAIN(TstMainForm)
#include "tst_mainform.moc"
