// The poll timer against the test server: balloons for what changed, the
// quiet first tick, a lost and restored connection, statement errors,
// modal windows, ticks that never overlap and the balloon click.
#include <QDialog>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <QSignalSpy>

#include "clientfixture.h"
#include "errorcollector.h"
#include "data/dataset.h"
#include "fMainForm.h"
#include "fakenotifier.h"
#include "testdatabase.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

using vlm::TMainForm;
using Icon = vlm::tray::Notifier::Icon;

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// Role name created once in initTestCase and dropped in cleanupTestCase. Each test's start adds it
// as an operator row in that test's fresh database.
const QString Operator = QStringLiteral("tst_poll_operator");
// Separator between the lines of a request balloon. The tests expect the head, then "ID: n", then
// "Subject: s", joined by it.
const QString BR = QStringLiteral("\n\r");

// A notifier that runs the event loop while it shows a balloon, as a slow
// desktop would, and notes whether the poll timer was running meanwhile.
class SlowNotifier : public FakeNotifier
{
public:
    // Set by the test to ask whether the poll timer is running. While it is empty,
    // timerRanDuringBalloon is never set.
    std::function<bool()> timerActive;
    // Count of showMessage calls still in progress. It rises above one only if a second balloon
    // starts while the first is still waiting in the event loop.
    int depth = 0;
    int maxDepth = 0;
    // Set when the timer was found active at the moment a balloon began.
    bool timerRanDuringBalloon = false;

protected:
    // Records the balloon through the base class, then spins the event loop for 150 ms with depth
    // raised. Any timer tick that fires during that wait and shows another balloon would push
    // maxDepth to 2.
    void showMessage(const QString &title, const QString &text, Icon icon, int timeoutMs) override
    {
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        if (timerActive && timerActive())
            timerRanDuringBalloon = true;
        FakeNotifier::showMessage(title, text, icon, timeoutMs);
        // With the 5 ms interval used in noOverlap, about thirty intervals pass during this wait.
        QTest::qWait(150);
        --depth;
    }
};

// Inserts a request for customer 1 and returns its new id through RETURNING. The tests pass userId
// 0 for a request that belongs to nobody.
int addIssue(QSqlDatabase db, int userId, const QString &subject)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (?, 1, ?) RETURNING IssueID"),
                  {userId, subject})
        .toInt();
}

// Adds a history row with status 1 and notes 'mail' to an existing request and returns the action
// id. balloons_data expects action type 6 to give the "Reply" head and type 7 the "Files" head.
int addHistory(QSqlDatabase db, int issueId, int actionTypeId, int newUserId)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                                 "VALUES (?, ?, ?, 1, 'mail') RETURNING ActionID"),
                  {issueId, actionTypeId, newUserId})
        .toInt();
}

// Runs `during` from inside a modal dialog's event loop, then closes it.
void withModalDialog(const std::function<void()> &during)
{
    // Written by the inner callback and read by QTRY_VERIFY. Both run before the function returns,
    // because QTRY_VERIFY keeps spinning the event loop until it turns true.
    bool ran = false;
    // The outer zero-delay timer starts the dialog from the event loop, so exec does not block
    // this function before QTRY_VERIFY begins to wait.
    QTimer::singleShot(0, [&] {
        QDialog dialog;
        dialog.setModal(true);
        // Queued with the dialog as context, so `during` runs inside the dialog's own exec loop
        // while the dialog is the active modal widget.
        QTimer::singleShot(0, &dialog, [&] {
            during();
            ran = true;
            dialog.accept();
        });
        dialog.exec();
    });
    QTRY_VERIFY(ran);
    // Waits until the dialog is gone, so code after the helper sees no modal window.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
}

}  // namespace

class TstPoll : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void quietFirstTick();
    void balloons_data();
    void balloons();
    void startTimeThisMinute();
    void plainSubjectAndCut();
    void lostAndRestored();
    void statementErrorReportedOnce();
    void recoveryAfterErrorReportsNothingOld();
    void refreshErrorAfterReconnectIsABalloon();
    void refreshWaitsForModal();
    void firesWhileModalOpen();
    void noOverlap();
    void balloonClick_data();
    void balloonClick();
    void clickWithoutRequest();
    void pollWithoutWindow();

private:
    std::unique_ptr<TMainForm> start(TestDatabase &tdb, FakeNotifier *tray = nullptr);
    // Casts without a check. It is meant only for windows made by start, whose tray icon the tests
    // treat as a FakeNotifier.
    FakeNotifier *tray(TMainForm &w) { return static_cast<FakeNotifier *>(w.CoolTrayIcon); }

    // Holds the QSettings files for this test run, so settings do not leak in from elsewhere.
    QTemporaryDir m_settingsDir;
    // Holds vlmEnglish.ini, written in initTestCase, whose short texts the balloon comparisons
    // depend on.
    QTemporaryDir m_language;
    // Filled by the error handler that init installs. Several tests require it to stay empty after
    // a reconnect.
    QStringList m_errors;
    // Id of the operator row added by the latest call to start; balloons and filters are compared
    // against it.
    int m_operator = 0;
};

void TstPoll::initTestCase()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why a free static function
    // outside the anonymous namespace does it.
    initResources();
    QVERIFY(m_settingsDir.isValid() && m_language.isValid());
    useSettingsFolder(m_settingsDir);
    QFile ini(m_language.filePath(QStringLiteral("vlmEnglish.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // YouHave and NewRequests frame the count, giving "You have 1 new". RegisteredWOUser follows
    // the count, giving "1 unassigned". TimeFor, FileAdd and NotesAdd become the heads "Start",
    // "Files" and "Reply".
    ini.write("[Fields]\nSubject=Subject\n"
              "[Messages]\nConnectionRestored=Restored\nConnectionLost=Lost\nRegisteredWOUser=unassigned\n"
              "YouHave=You have\nNewRequests=new\nTimeFor=Start\nTimeLeft=Due\nFileAdd=Files\nNotesAdd=Reply\n");
    ini.close();
    VLM_TEST_DATABASE(tdb);
    // The role is created once for the whole run. Server roles outlive the per-test databases, so
    // it is dropped only in cleanupTestCase.
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstPoll::cleanupTestCase()
{
    dropRoles({Operator});
}

void TstPoll::init()
{
    collectErrors(m_errors);
}

void TstPoll::cleanup()
{
    // Replaces the collector with an empty handler, so no later test writes into this test's
    // m_errors.
    vlm::widgets::setErrorHandler({});
}

std::unique_ptr<TMainForm> TstPoll::start(TestDatabase &tdb, FakeNotifier *notifier)
{
    m_operator = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // The window starts without a running timer, so each test drives ticks itself by calling
    // CheckNewTimer.
    return startWithoutTimer(tdb, Operator, m_language.path(), notifier, &m_errors);
}

void TstPoll::quietFirstTick()
{
    VLM_TEST_DATABASE(tdb);
    // This request exists before the window starts, so it is part of what the poll already knows
    // rather than something new.
    addIssue(tdb.db(), 0, QStringLiteral("waiting before start"));
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    // The default interval is 10000 ms.
    QCOMPARE(w.poll().CheckNew->interval(), 10000);
    // A manual tick leaves the timer running. The second tick finds nothing added since the first,
    // so neither tick shows a balloon.
    for (int tick = 0; tick < 2; ++tick) {
        w.poll().CheckNewTimer();
        QVERIFY(w.poll().CheckNew->isActive());
    }
    QVERIFY(tray(w)->balloons.isEmpty());
    QCOMPARE(w.poll().state().NotifyKind, vlm::poll::NotifyKind::None);
    QVERIFY(w.DBServer().isOpen());
}

void TstPoll::balloons_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("head");
    // Compared as an integer against NotifyKind, so each row names the kind of notice its change
    // must produce.
    QTest::addColumn<int>("kind");
    QTest::newRow("new request for nobody") << "nobody" << "1 unassigned" << 1;
    QTest::newRow("new request for the operator") << "operator" << "You have 1 new" << 2;
    QTest::newRow("mail reply") << "reply" << "Reply" << 5;
    QTest::newRow("mail files") << "files" << "Files" << 5;
}

void TstPoll::balloons()
{
    QFETCH(QString, change);
    QFETCH(QString, head);
    QFETCH(int, kind);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase gateway = tdb.connect();
    const int own = addIssue(gateway, m_operator, QStringLiteral("own request"));
    // Baseline tick that takes in the own request. Clearing afterwards leaves only the balloon
    // caused by the change below.
    w.poll().CheckNewTimer();
    tray(w)->balloons.clear();

    int expected = 0;
    QString subject;
    if (change == QLatin1String("nobody")) {
        expected = addIssue(gateway, 0, QStringLiteral("from mail"));
        subject = QStringLiteral("from mail");
    } else if (change == QLatin1String("operator")) {
        expected = addIssue(gateway, m_operator, QStringLiteral("mine"));
        subject = QStringLiteral("mine");
    } else {
        // Both mail rows add history to the operator's own request, so that request's id is the
        // one the balloon must name.
        addHistory(gateway, own, change == QLatin1String("files") ? 7 : 6, m_operator);
        expected = own;
        subject = QStringLiteral("own request");
    }
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 1);
    const FakeNotifier::Balloon b = tray(w)->balloons.first();
    QCOMPARE(b.title, QStringLiteral("Velmora"));
    QCOMPARE(b.icon, Icon::Information);
    QCOMPARE(b.timeoutMs, 60000);
    // For the "operator" row with new id 42, the expected text is "You have 1 new", BR, "ID: 42",
    // BR, "Subject: mine".
    QCOMPARE(b.text, head + BR + "ID: " + QString::number(expected) + BR + "Subject: " + subject);
    QCOMPARE(int(w.poll().state().NotifyKind), kind);
    // Tag keeps the id of the request the balloon is about; balloonClick relies on it.
    QCOMPARE(w.poll().state().Tag, expected);

    // The next tick has nothing new.
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 1);
}

void TstPoll::startTimeThisMinute()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    awayFromMinuteEnd(admin, 50.0);
    // Written as it stands: the request trigger would derive the times.
    withoutRequestTrigger(admin);
    // StartDate is one second past the start of the current server minute, so it falls within the
    // minute of the next tick.
    const int issue = scalar(admin,
                             QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, StartDate) "
                                            "VALUES (?, 1, 'call back', date_trunc('minute', vlm_now()) + "
                                            "interval '1 second') RETURNING IssueID"),
                             {m_operator})
                          .toInt();
    w.poll().CheckNewTimer();
    // The request counts as the operator's new one too; the start block
    // comes after it and decides.
    QCOMPARE(tray(w)->balloons.size(), 1);
    // endsWith is used because the text also starts with the new-request block for the same
    // request.
    QVERIFY2(tray(w)->balloons.first().text.endsWith(
                 "Start" + BR + "ID: " + QString::number(issue) + BR + "Subject: call back"),
             qPrintable(tray(w)->balloons.first().text));
    QCOMPARE(w.poll().state().NotifyKind, vlm::poll::NotifyKind::StartTime);
    QCOMPARE(w.poll().state().Tag, issue);
    // Later ticks of the same minute stay quiet.
    w.poll().CheckNewTimer();
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 1);
}

void TstPoll::plainSubjectAndCut()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase gateway = tdb.connect();
    // Bold tags, an image tag and fifty letters, so stripping the markup and cutting the length
    // can both be checked.
    const QString markup = QStringLiteral("<b>Invoice</b> <img src=\"http://x/y.png\"> ") + QString(50, QLatin1Char('z'));
    for (int i = 0; i < 2; ++i)
        addIssue(gateway, 0, markup);
    // Two unassigned requests and one of the operator's requests with a reply all arrive before
    // one tick; together they still yield a single balloon.
    addHistory(gateway, addIssue(gateway, m_operator, markup), 6, m_operator);
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 1);
    const QString text = tray(w)->balloons.first().text;
    // The combined text is cut to exactly 255 characters.
    QCOMPARE(text.size(), 255);
    QVERIFY(text.startsWith(QStringLiteral("2 unassigned")));
    QVERIFY(!Qt::mightBeRichText(text));
    QVERIFY(!text.contains(QLatin1String("<b")));
}

void TstPoll::lostAndRestored()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    FakeNotifier *t = tray(w);
    // Ends the window's server session from the admin connection, so the next tick meets a dead
    // connection rather than a closed one.
    auto kill = [&] { QVERIFY(cutConnection(admin, w.DBServer())); };
    kill();
    w.poll().CheckNewTimer();
    QCOMPARE(t->balloons.size(), 1);
    QCOMPARE(t->balloons.last().text, QStringLiteral("Lost"));
    QCOMPARE(t->balloons.last().icon, Icon::Error);
    QVERIFY(!w.DBServer().isOpen());
    // The timer keeps running after the loss, so later ticks can retry the connection.
    QVERIFY(w.poll().CheckNew->isActive());

    // The server refuses the login: every tick tries and says so again.
    execOrFail(admin, QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(Operator));
    w.poll().CheckNewTimer();
    w.poll().CheckNewTimer();
    // One balloon for the loss plus one for each of the two refused retries.
    QCOMPARE(t->balloons.size(), 3);
    QCOMPARE(t->balloons.last().text, QStringLiteral("Lost"));
    execOrFail(admin, QStringLiteral("ALTER ROLE %1 LOGIN").arg(Operator));

    // What happened while it was down is not reported; the list is
    // refreshed.
    const int missed = addIssue(admin, m_operator, QStringLiteral("while down"));
    QSignalSpy reconnected(&w, &TMainForm::reconnected);
    w.poll().CheckNewTimer();
    QCOMPARE(reconnected.size(), 1);
    QCOMPARE(t->balloons.size(), 4);
    QCOMPARE(t->balloons.last().text, QStringLiteral("Restored"));
    QCOMPARE(t->balloons.last().icon, Icon::Information);
    QVERIFY(w.DBServer().isOpen());
    // The request added while down shows up in the refreshed list instead of in a balloon.
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), missed));
    // The next tick treats the request added while down as already known and stays quiet.
    w.poll().CheckNewTimer();
    QCOMPARE(t->balloons.size(), 4);
    QCOMPARE(w.poll().state().NotifyKind, vlm::poll::NotifyKind::None);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstPoll::statementErrorReportedOnce()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    // Without read access to the history table, every tick fails on a statement while the
    // connection itself stays up.
    execOrFail(admin, QStringLiteral("REVOKE SELECT ON tIssueHistory FROM vlm_operator"));
    for (int tick = 0; tick < 3; ++tick)
        w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 1);
    // The server reports table names in lower case, so the balloon text is searched for
    // "tissuehistory".
    QVERIFY2(tray(w)->balloons.first().text.contains(QLatin1String("tissuehistory")),
             qPrintable(tray(w)->balloons.first().text));
    QCOMPARE(tray(w)->balloons.first().icon, Icon::Error);
    QVERIFY(w.DBServer().isOpen());
    QVERIFY(!vlm::db::isConnectionLost(w.DBServer()));
    // The operator stays the same while the poll's row is missing, so a
    // close still makes the closing operator responsible.
    QCOMPARE(w.CurrentUserID(), m_operator);

    execOrFail(admin, QStringLiteral("GRANT SELECT ON tIssueHistory TO vlm_operator"));
    w.poll().CheckNewTimer();
    // A good tick after the failure adds no balloon, which resets the once-only rule shown next.
    QCOMPARE(tray(w)->balloons.size(), 1);
    // A new failure after a good tick is reported again.
    execOrFail(admin, QStringLiteral("REVOKE SELECT ON tIssueHistory FROM vlm_operator"));
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.size(), 2);
}

void TstPoll::recoveryAfterErrorReportsNothingOld()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    addIssue(admin, 0, QStringLiteral("unassigned before"));
    addIssue(admin, m_operator, QStringLiteral("own before"));
    w.poll().CheckNewTimer();
    // The count is taken as found, because only the change relative to it matters below.
    const int shown = tray(w)->balloons.size();
    QVERIFY(shown >= 1);
    // A failed tick, then good ones: the requests reported before are not
    // reported again as new.
    execOrFail(admin, QStringLiteral("REVOKE SELECT ON tIssueHistory FROM vlm_operator"));
    w.poll().CheckNewTimer();
    // Exactly one error balloon comes from the failed tick.
    QCOMPARE(tray(w)->balloons.size(), shown + 1);
    execOrFail(admin, QStringLiteral("GRANT SELECT ON tIssueHistory TO vlm_operator"));
    w.poll().CheckNewTimer();
    w.poll().CheckNewTimer();
    // The two good ticks after the failure add nothing, so the requests read before it still count
    // as known.
    QCOMPARE(tray(w)->balloons.size(), shown + 1);
}

void TstPoll::refreshErrorAfterReconnectIsABalloon()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    // Closing the connection makes the next tick reconnect and refresh the lists, as it would
    // after a real loss.
    w.DBServer().close();  // as after a lost connection
    // The refresh of the lists fails on the restored connection.
    execOrFail(admin, QStringLiteral("REVOKE SELECT ON tPriorities FROM vlm_operator"));
    w.poll().CheckNewTimer();
    // The refresh failure goes to a balloon, not to the error handler, and leaves both the
    // connection and qNewIssues open.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(tray(w)->balloons.size(), 1);
    QVERIFY2(tray(w)->balloons.last().text.contains(QLatin1String("tpriorities")),
             qPrintable(tray(w)->balloons.last().text));
    QCOMPARE(tray(w)->balloons.last().icon, Icon::Error);
    QVERIFY(w.DBServer().isOpen());
    QVERIFY(w.qNewIssues->isOpen());
}

void TstPoll::refreshWaitsForModal()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase admin = tdb.db();
    w.DBServer().close();  // as after a lost connection
    const int added = addIssue(admin, m_operator, QStringLiteral("added meanwhile"));
    // Inside the modal loop the tick reconnects and says so at once, but the list still lacks the
    // new request.
    withModalDialog([&] {
        w.poll().CheckNewTimer();
        QCOMPARE(tray(w)->balloons.last().text, QStringLiteral("Restored"));
        QVERIFY(!w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), added));
    });
    // The refresh happens only once the dialog has closed.
    QTRY_VERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), added));
}

void TstPoll::firesWhileModalOpen()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    // Baseline tick before the request is added, so the timer's tick has something new to report.
    w.poll().CheckNewTimer();
    addIssue(tdb.db(), 0, QStringLiteral("while a dialog is open"));
    // A real 20 ms timer is started so that it has to fire from within the modal dialog's event
    // loop.
    w.poll().CheckNew->setInterval(20);
    w.poll().CheckNew->start();
    withModalDialog([&] { QTRY_COMPARE(tray(w)->balloons.size(), 1); });
    // Stopped so the timer does not keep firing after the test ends.
    w.poll().CheckNew->stop();
}

void TstPoll::noOverlap()
{
    VLM_TEST_DATABASE(tdb);
    // Each balloon takes 150 ms while the timer interval is only 5 ms, so an overlapping tick
    // would show up in maxDepth or timerRanDuringBalloon.
    auto *slow = new SlowNotifier;
    auto window = start(tdb, slow);
    QVERIFY(window);
    TMainForm &w = *window;
    slow->timerActive = [&w] { return w.poll().CheckNew->isActive(); };
    addIssue(tdb.db(), 0, QStringLiteral("slow balloon"));
    w.poll().CheckNew->setInterval(5);
    w.poll().CheckNew->start();
    QTRY_COMPARE(slow->balloons.size(), 1);
    // Gives the timer more time after the first balloon, to show that the same request brings no
    // second balloon.
    QTest::qWait(200);
    w.poll().CheckNew->stop();
    QCOMPARE(slow->balloons.size(), 1);
    QCOMPARE(slow->maxDepth, 1);
    // The timer was not running while the balloon was shown.
    QVERIFY(!slow->timerRanDuringBalloon);
}

void TstPoll::balloonClick_data()
{
    QTest::addColumn<bool>("nobody");
    QTest::newRow("unassigned request") << true;
    QTest::newRow("request of the operator") << false;
}

void TstPoll::balloonClick()
{
    QFETCH(bool, nobody);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    // Starts on the today page with the editor on its history page, so each change the click makes
    // can be seen.
    w.mTodayClick();
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    w.requestsPage()->editor.PageControl->setCurrentWidget(w.requestsPage()->editor.HistoryPage);
    const int issue = addIssue(tdb.db(), nobody ? 0 : m_operator, QStringLiteral("click me"));
    w.poll().CheckNewTimer();
    QCOMPARE(w.poll().state().Tag, issue);
    // Minimized so the test can check that the click restores the window.
    w.showMinimized();

    // Waits while a modal window is open.
    withModalDialog([&] {
        tray(w)->clickBalloon();
        QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    });
    QTRY_COMPARE(w.requestsPage()->CurrentIssueID(), issue);
    QVERIFY(!w.isMinimized());
    QCOMPARE(w.MainPageControl->currentWidget(), w.requestsPage());
    // After the dialog closes, the click shows the request on the requests page and switches the
    // editor to its main page.
    QCOMPARE(w.requestsPage()->editor.PageControl->currentWidget(), w.requestsPage()->editor.MainPage);
    // The user filter is set to the request's owner: 0 for an unassigned request, otherwise the
    // operator.
    QCOMPARE(w.requestsPage()->filters.cbUsers->keyValue().toInt(), nobody ? 0 : m_operator);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
}

void TstPoll::clickWithoutRequest()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    w.mTodayClick();
    // Before any request balloon, and on a connection balloon.
    tray(w)->clickBalloon();
    // Lets any queued handling of the click run before the page is checked.
    QTest::qWait(50);
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    addIssue(tdb.db(), 0, QStringLiteral("named"));
    w.poll().CheckNewTimer();
    // The last balloon before this click becomes the "Restored" one, and clicking it leaves the
    // page as it is.
    w.DBServer().close();
    w.poll().CheckNewTimer();
    QCOMPARE(tray(w)->balloons.last().text, QStringLiteral("Restored"));
    tray(w)->clickBalloon();
    QTest::qWait(50);
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
}

void TstPoll::pollWithoutWindow()
{
    // The poll needs only its query, a tray icon and two hooks.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int me = addOperator(admin, Operator, QStringLiteral("Anna"));
    // The poll's own connection logs in as the operator role, separately from the admin
    // connection.
    QSqlDatabase db = tdb.connect(Operator);
    vlm::data::DataSet newIssues;
    newIssues.setDatabase(db);
    newIssues.setStatement(QStringLiteral("client"), QStringLiteral("qNewIssues"));
    FakeNotifier tray;
    int refreshed = 0;
    QList<QPair<vlm::poll::NotifyKind, int>> shown;
    vlm::RequestPoll::Hooks hooks;
    // Counts list refreshes, which the poll requests only after a reconnect.
    hooks.refresh = [&] { ++refreshed; };
    // Records each request the poll asks to show when its balloon is clicked.
    hooks.showRequest = [&](vlm::poll::NotifyKind kind, int id) { shown.append({kind, id}); };
    vlm::RequestPoll poll(&newIssues, &tray, hooks);
    QSignalSpy reconnected(&poll, &vlm::RequestPoll::reconnected);
    QCOMPARE(poll.CheckNew->interval(), 10000);

    // The first tick reads; the next reports what came meanwhile.
    poll.CheckNewTimer();
    QVERIFY(tray.balloons.isEmpty());
    QVERIFY(poll.CheckNew->isActive());
    const int issue = addIssue(admin, me, QStringLiteral("for Anna"));
    poll.CheckNewTimer();
    QCOMPARE(tray.balloons.size(), 1);
    QCOMPARE(poll.state().NotifyKind, vlm::poll::NotifyKind::Assigned);
    QCOMPARE(poll.state().Tag, issue);
    tray.clickBalloon();
    // The click hands the kind and id of the last request balloon to showRequest, exactly once.
    QCOMPARE(shown, (QList<QPair<vlm::poll::NotifyKind, int>>{{vlm::poll::NotifyKind::Assigned, issue}}));

    // A lost connection is restored on the next tick and the lists are
    // refreshed once.
    QVERIFY(cutConnection(admin, db));
    poll.CheckNewTimer();
    QCOMPARE(tray.balloons.last().icon, Icon::Error);
    QVERIFY(!db.isOpen());
    // The tick that finds the connection lost shows an error balloon and does not refresh.
    QCOMPARE(refreshed, 0);
    poll.CheckNewTimer();
    QVERIFY(db.isOpen());
    // The following tick reconnects, refreshes once, emits reconnected once and shows an
    // information balloon.
    QCOMPARE(refreshed, 1);
    QCOMPARE(reconnected.size(), 1);
    QCOMPARE(tray.balloons.last().icon, Icon::Information);

    // Stopped, a tick does not start the timer again.
    poll.stop();
    poll.CheckNewTimer();
    // After stop, a tick leaves the timer inactive instead of starting it again.
    QVERIFY(!poll.CheckNew->isActive());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TstPoll)
#include "tst_poll.moc"
