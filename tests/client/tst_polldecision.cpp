// The decision of one poll tick, without a database or a tray.
#include <QTest>
#include <QTextDocument>

#include "polldecision.h"

using vlm::poll::decide;
using vlm::poll::NotifyKind;
using vlm::poll::Outcome;
using vlm::poll::Reading;
using vlm::poll::State;
using vlm::poll::Texts;

// QTest::addColumn needs these types registered as metatypes, so readings, states and texts can
// travel as data-driven columns.
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Texts)

namespace {

// Expected texts join their lines with this separator, so every expected string below is built
// with it.
const QString BR = QStringLiteral("\n\r");
// T1 and T2 fall in the same minute and are 20 seconds apart, which lets a case show that times
// are compared to the second.
const QDateTime T1(QDate(2026, 5, 4), QTime(9, 30, 0));
const QDateTime T2(QDate(2026, 5, 4), QTime(9, 30, 20));

Texts texts()
{
    // Aggregate initialisation fills the Texts fields in this order; each word appears verbatim in
    // the expected texts, e.g. the own line is "You have" + count + "new".
    return {QStringLiteral("unassigned"), QStringLiteral("You have"), QStringLiteral("new"),
            QStringLiteral("Start"),      QStringLiteral("Due"),      QStringLiteral("Files"),
            QStringLiteral("Reply"),      QStringLiteral("Subject")};
}

// The operator's row with 3 own and 1 unassigned requests, mail action 40.
Reading base()
{
    // Cases copy this row and change single fields, so the difference between previous and current
    // is exactly the fields they set.
    Reading r;
    r.cnt = 3;
    r.NUcnt = 1;
    r.ActiveIssueID = 0;
    r.ExpiredIssueID = 0;
    r.NewIssueID = 11;
    r.Subject = QStringLiteral("own");
    r.lastEventID = 12;
    r.actionTypeid = 6;
    r.actionid = 40;
    r.LESubject = QStringLiteral("mailed");
    r.NUNewIssueID = 13;
    r.NUSubject = QStringLiteral("free");
    return r;
}

}  // namespace

class TstPollDecision : public QObject
{
    Q_OBJECT

private slots:
    void decision_data();
    void decision();
    void repeatedTicksInOneMinute();
    void subjectsArePlainText();
};

void TstPollDecision::decision_data()
{
    QTest::addColumn<Reading>("previous");
    QTest::addColumn<Reading>("current");
    QTest::addColumn<State>("state");
    QTest::addColumn<Texts>("words");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("text");
    // kind holds NotifyKind as an int; the rows tie the numbers to blocks: 1 unassigned, 2 own, 3
    // start, 4 due, 5 mail, and 0 in a fresh State.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("tag");

    // earlier carries DueTime (4) and Tag 99, so quiet rows can show that the incoming state
    // passes through unchanged.
    const State fresh;
    State earlier;
    earlier.NotifyKind = NotifyKind::DueTime;
    earlier.Tag = 99;

    QTest::newRow("nothing changed") << base() << base() << earlier << texts() << true << QString() << 4 << 99;

    // Only a fall in cnt, 3 to 2: no text, and earlier's kind and tag stay.
    Reading closed = base();
    closed.cnt = 2;
    QTest::newRow("closing lowers cnt: quiet") << base() << closed << earlier << texts() << true << QString() << 4
                                               << 99;

    // NUcnt 1 to 3 and cnt 3 to 4: the text gives the differences, 2 and 1, and the later own
    // block sets kind 2 and tag 22.
    Reading twoFreeOneOwn = base();
    twoFreeOneOwn.NUcnt = 3;
    twoFreeOneOwn.NUNewIssueID = 21;
    twoFreeOneOwn.NUSubject = QStringLiteral("second free");
    twoFreeOneOwn.cnt = 4;
    twoFreeOneOwn.NewIssueID = 22;
    twoFreeOneOwn.Subject = QStringLiteral("mine");
    QTest::newRow("blocks a and b: b decides")
        << base() << twoFreeOneOwn << fresh << texts() << false
        << "2 unassigned" + BR + "ID: 21" + BR + "Subject: second free" + BR + "You have 1 new" + BR + "ID: 22" + BR
               + "Subject: mine"
        << 2 << 22;

    // NUcnt rises 1 to 2 while cnt falls 3 to 2: only the unassigned block appears, giving kind 1
    // and tag 11.
    Reading handedToNobody = base();
    handedToNobody.NUcnt = 2;
    handedToNobody.cnt = 2;
    handedToNobody.NUNewIssueID = 11;
    handedToNobody.NUSubject = QStringLiteral("own");
    QTest::newRow("hand-over to nobody: block a")
        << base() << handedToNobody << fresh << texts() << false
        << "1 unassigned" + BR + "ID: 11" + BR + "Subject: own" << 1 << 11;

    Reading start = base();
    start.ActiveIssueID = 30;
    start.ActiveIssue = QStringLiteral("call back");
    start.ActiveTime = T1;
    QTest::newRow("start time") << base() << start << fresh << texts() << false
                                << "Start" + BR + "ID: 30" + BR + "Subject: call back" << 3 << 30;

    // The state already holds T1 for the start time: the tick is not quiet but has no text, and
    // kind 3 and tag 30 stay.
    State startShown;
    startShown.NotifyKind = NotifyKind::StartTime;
    startShown.Tag = 30;
    startShown.LastActiveTime = T1;
    QTest::newRow("start time already shown: no text") << start << start << startShown << texts() << false
                                                       << QString() << 3 << 30;

    Reading due = base();
    due.ExpiredIssueID = 31;
    due.ExpiredIssue = QStringLiteral("deadline");
    due.ExpiredTime = T1;
    QTest::newRow("due time") << base() << due << fresh << texts() << false
                              << "Due" + BR + "ID: 31" + BR + "Subject: deadline" << 4 << 31;

    // T1 was shown; T2 lies 20 seconds later in the same minute and still counts as new.
    Reading dueLater = due;
    dueLater.ExpiredTime = T2;
    State dueShown;
    dueShown.LastExpiredTime = T1;
    QTest::newRow("same minute, other second: full value compared")
        << due << dueLater << dueShown << texts() << false << "Due" + BR + "ID: 31" + BR + "Subject: deadline" << 4
        << 31;

    // actionid 40 to 41 announces the mail event; its ID comes from lastEventID, and type 7 picks
    // the Files word while type 6 below picks Reply.
    Reading files = base();
    files.actionid = 41;
    files.actionTypeid = 7;
    files.lastEventID = 14;
    files.LESubject = QStringLiteral("attachments");
    QTest::newRow("mail files: type 7") << base() << files << fresh << texts() << false
                                        << "Files" + BR + "ID: 14" + BR + "Subject: attachments" << 5 << 14;
    Reading reply = files;
    reply.actionTypeid = 6;
    QTest::newRow("mail reply: type 6") << base() << reply << fresh << texts() << false
                                        << "Reply" + BR + "ID: 14" + BR + "Subject: attachments" << 5 << 14;

    // The first mail row ever: the old actionid was NULL (0).
    Reading noMail = base();
    // A previous reading with no actionid still lets the first mail row through.
    noMail.actionid.reset();
    noMail.lastEventID.reset();
    noMail.actionTypeid.reset();
    noMail.LESubject.clear();
    QTest::newRow("first mail row after NULL") << noMail << files << fresh << texts() << false
                                               << "Files" + BR + "ID: 14" + BR + "Subject: attachments" << 5 << 14;

    // A new own request whose history id went missing: empty id, Tag 0.
    Reading nullIds = base();
    // cnt rises 3 to 4 with empty id and subject: the block is written with empty values and the
    // tag becomes 0, replacing earlier's 99.
    nullIds.cnt = 4;
    nullIds.NewIssueID.reset();
    nullIds.Subject.clear();
    QTest::newRow("NULL id and subject") << base() << nullIds << earlier << texts() << false
                                         << "You have 1 new" + BR + "ID: " + BR + "Subject: " << 2 << 0;

    // No row at all (every column NULL) before and after.
    QTest::newRow("no operator row") << Reading() << Reading() << fresh << texts() << true << QString() << 0 << 0;

    // A default Texts leaves every word empty: the label line is blank and the subject line starts
    // at the colon, while "ID: " stays because it is not taken from Texts.
    Texts missing;
    QTest::newRow("missing keys") << base() << files << fresh << missing << false
                                  << BR + "ID: 14" + BR + ": attachments" << 5 << 14;

    // A start time with no subject text gives nothing: quiet, and the fresh state is untouched.
    Reading empty = base();
    empty.ActiveIssueID = 30;
    empty.ActiveTime = T1;
    QTest::newRow("start time without subject: quiet") << base() << empty << fresh << texts() << true << QString()
                                                       << 0 << 0;

    // Every block at once, long subjects: the text is whole here, the tray
    // cuts it.
    Reading all = twoFreeOneOwn;
    // Blocks come in the order unassigned, own, start, due, mail; the last, mail with base's type
    // 6, sets kind 5 and tag 14.
    const QString longSubject(100, QLatin1Char('x'));
    all.Subject = longSubject;
    all.NUSubject = longSubject;
    all.ActiveIssueID = 30;
    all.ActiveIssue = longSubject;
    all.ActiveTime = T1;
    all.ExpiredIssueID = 31;
    all.ExpiredIssue = longSubject;
    all.ExpiredTime = T2;
    all.actionid = 41;
    all.lastEventID = 14;
    all.LESubject = longSubject;
    const QString tail = BR + "Subject: " + longSubject;
    QTest::newRow("every block, long text")
        << base() << all << fresh << texts() << false
        << "2 unassigned" + BR + "ID: 21" + tail + BR + "You have 1 new" + BR + "ID: 22" + tail + BR + "Start" + BR
               + "ID: 30" + tail + BR + "Due" + BR + "ID: 31" + tail + BR + "Reply" + BR + "ID: 14" + tail
        << 5 << 14;
}

void TstPollDecision::decision()
{
    QFETCH(Reading, previous);
    QFETCH(Reading, current);
    QFETCH(State, state);
    QFETCH(Texts, words);
    QFETCH(bool, quiet);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(int, tag);
    // NotifyKind is compared as int to match the column type.
    const Outcome out = decide(previous, current, state, words);
    QCOMPARE(out.quiet, quiet);
    QCOMPARE(out.text, text);
    QCOMPARE(int(out.state.NotifyKind), kind);
    QCOMPARE(out.state.Tag, tag);
}

void TstPollDecision::repeatedTicksInOneMinute()
{
    // The same start request returned by several ticks: one balloon; a
    // second request of that minute with another time: its own balloon.
    Reading start = base();
    start.ActiveIssueID = 30;
    start.ActiveIssue = QStringLiteral("call back");
    start.ActiveTime = T1;
    State state;
    // The first sighting of start time T1 shows text and records T1 in the state.
    Outcome out = decide(base(), start, state, texts());
    QVERIFY(!out.text.isEmpty());
    QCOMPARE(out.state.LastActiveTime, T1);
    // Each repeat is fed the state the last call returned; it is not quiet yet has no text, so one
    // start time gives one balloon.
    for (int tick = 0; tick < 5; ++tick) {
        out = decide(start, start, out.state, texts());
        QVERIFY(!out.quiet);
        QVERIFY(out.text.isEmpty());
    }
    Reading other = start;
    other.ActiveIssueID = 32;
    other.ActiveIssue = QStringLiteral("second");
    other.ActiveTime = T2;
    // Another request with time T2 differs from the stored T1 and speaks again.
    out = decide(start, other, out.state, texts());
    QCOMPARE(out.text, "Start" + BR + "ID: 32" + BR + "Subject: second");
    QCOMPARE(out.state.LastActiveTime, T2);
    // The times are never reset.
    out = decide(other, base(), out.state, texts());
    QVERIFY(out.quiet);
    QCOMPARE(out.state.LastActiveTime, T2);
}

void TstPollDecision::subjectsArePlainText()
{
    Reading mail = base();
    mail.actionid = 41;
    // Tags and an entity: the checks show the text holds these characters with zero-width spaces
    // inserted, so Qt does not take it for rich text, and removing U+200B restores the subject.
    mail.LESubject = QStringLiteral("<b>Urgent</b> &amp; <a href=\"x\">click</a>");
    const Outcome out = decide(base(), mail, State(), texts());
    QVERIFY(!Qt::mightBeRichText(out.text));
    QVERIFY(!out.text.contains(QLatin1String("<b")));
    QVERIFY(!out.text.contains(QLatin1String("&amp;")));
    QString shown = out.text;
    shown.remove(QChar(0x200B));
    QVERIFY(shown.endsWith(QStringLiteral("Subject: ") + mail.LESubject));
}

// No application object is created; decide runs on plain values.
QTEST_APPLESS_MAIN(TstPollDecision)
#include "tst_polldecision.moc"
