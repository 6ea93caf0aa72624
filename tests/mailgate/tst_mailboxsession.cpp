// The gateway's intake from the mailbox into the spool against a mailbox in
// memory, for faults that a real server does not show on demand: a
// connection lost in the middle of a mail, a refused deletion, a lost
// answer to QUIT, and a program killed after any command. The transport
// itself is tested against Dovecot (tst_mailtransport, tst_mailcycle).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <mutex>

#include "mailboxsession.h"
#include "mailspool.h"

using namespace vlm;

namespace {

// The program dies: nothing after it runs, the session ends without QUIT.
struct Killed {
};

QByteArray mailText(int label)
{
    // The subject comes first, so that half a mail still tells which it is.
    return "Subject: Mail " + QByteArray::number(label) + "\r\nFrom: Anna <anna@example.com>\r\n\r\nText of mail "
           + QByteArray::number(label) + ".\r\n";
}

// A POP3 mailbox in memory. Mails are known by a label (1, 2, ... as they
// arrived); within a session they are numbered from 1 as the session
// found them, and deletions take effect at a confirmed QUIT. Any failure
// ends the session without its deletions, as with the real client.
class MemoryMailbox final : public MailboxSource
{
public:
    enum FaultKind {
        Lost,        // the connection breaks (in RETR: after half the mail)
        Refused,     // the server answers -ERR
        AnswerLost,  // the server does it (QUIT: deletes), the answer is lost
    };
    struct Fault {
        QByteArray command;  // "RETR", "DELE", "UIDL", "QUIT"
        int label = 0;       // the mail it hits; 0: any
        FaultKind kind = Lost;
        int times = 1;  // -1: always
    };

    explicit MemoryMailbox(int mails)
    {
        for (int label = 1; label <= mails; ++label)
            m_mails << label;
    }

    QList<Fault> faults;
    // The program is killed once this many commands ran (0: never).
    int killAfter = 0;
    // Every command as "RETR <label>", "DELE <label>", "QUIT", ...
    QList<QByteArray> commands;
    // Where a flushed copy must be before its mail may be deleted.
    QString spoolFolder;
    // Deletions sent for mails whose copy was not on disk.
    QList<int> deletedTooEarly;
    // Mails whose copies were registered and removed: they count as kept.
    QList<int> registered;
    std::mutex registeredLock;

    int size() const { return int(m_mails.size()); }
    QList<int> labels() const { return m_mails; }
    int retrievals() const
    {
        int n = 0;
        for (const QByteArray &c : commands)
            n += c.startsWith("RETR") ? 1 : 0;
        return n;
    }

    bool connect() override
    {
        m_session = m_mails;
        m_marked.clear();
        m_open = true;
        return command("USER", 0);
    }
    bool listsIds() const override { return true; }
    int messageCount() override { return command("STAT", 0) ? int(m_session.size()) : -1; }
    bool idList(QMap<int, QByteArray> *ids) override
    {
        if (!command("UIDL", 0))
            return false;
        ids->clear();
        for (qsizetype i = 0; i < m_session.size(); ++i)
            ids->insert(int(i + 1), uid(m_session.at(i)));
        return true;
    }
    bool id(int n, QByteArray *id) override
    {
        if (!valid(n) || !command("UIDL", m_session.at(n - 1)))
            return false;
        *id = uid(m_session.at(n - 1));
        return true;
    }
    bool retrieveTo(int n, int fd, qint64 *bytes) override
    {
        *bytes = 0;
        if (!valid(n))
            return false;
        const int label = m_session.at(n - 1);
        const QByteArray text = mailText(label);
        const bool ok = command("RETR", label);
        // A broken connection leaves half the mail written.
        const qsizetype length = ok ? text.size() : (m_refused ? 0 : text.size() / 2);
        *bytes = ::write(fd, text.constData(), size_t(length));
        return ok;
    }
    bool remove(int n) override
    {
        if (!valid(n))
            return false;
        const int label = m_session.at(n - 1);
        if (!onDisk(label))
            deletedTooEarly << label;
        if (!command("DELE", label))
            return false;
        m_marked.insert(label);
        return true;
    }
    bool quit() override
    {
        if (!m_open)
            return true;
        const bool ok = command("QUIT", 0);
        if (ok || m_applied)
            for (int label : std::as_const(m_marked))
                m_mails.removeOne(label);
        m_open = false;
        return ok;
    }
    bool refused() const override { return m_refused; }
    QString errorString() const override { return m_error; }

private:
    static QByteArray uid(int label) { return "uid-" + QByteArray::number(label); }

    bool valid(int n)
    {
        if (m_open && n >= 1 && n <= m_session.size())
            return true;
        m_error = QStringLiteral("no such mail");
        return false;
    }

    // Runs one command: false when a fault hits it (the session ends).
    bool command(const QByteArray &name, int label)
    {
        if (!m_open) {
            m_error = QStringLiteral("not connected");
            return false;
        }
        commands << (label ? name + ' ' + QByteArray::number(label) : name);
        m_refused = m_applied = false;
        bool ok = true;
        for (qsizetype i = 0; i < faults.size(); ++i) {
            Fault &f = faults[i];
            if (f.command != name || (f.label != 0 && f.label != label) || f.times == 0)
                continue;
            if (f.times > 0)
                --f.times;
            m_refused = f.kind == Refused;
            m_applied = f.kind == AnswerLost;
            m_error = m_refused ? QStringLiteral("-ERR refused") : QStringLiteral("connection lost");
            ok = false;
            break;
        }
        if (killAfter > 0 && commands.size() == killAfter) {
            // The command ran on the server; its answer never arrives.
            if (name == "QUIT")
                for (int marked : std::as_const(m_marked))
                    m_mails.removeOne(marked);
            m_open = false;
            throw Killed();
        }
        if (!ok && !m_applied)
            m_open = false;
        return ok;
    }

    // The mail's copy is in the spool under its final name, or set aside.
    bool onDisk(int label)
    {
        {
            const std::lock_guard<std::mutex> hold(registeredLock);
            if (registered.contains(label))
                return true;
        }
        for (const QString &folder : {spoolFolder, spoolFolder + QStringLiteral("failed/")}) {
            const QDir dir(folder);
            for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly) && file.readAll().startsWith("Subject: Mail " + QByteArray::number(label) + "\r\n"))
                    return true;
            }
        }
        return false;
    }

    QList<int> m_mails;    // labels, in arrival order
    QList<int> m_session;  // the mails as the session numbers them
    QSet<int> m_marked;
    bool m_open = false;
    bool m_refused = false;
    bool m_applied = false;
    QString m_error;
};

// The gateway's folder: each cycle opens the spool as a new start does.
class Intake
{
public:
    QString spool() const { return m_dir.path() + QStringLiteral("/spool/"); }
    QString failed() const { return spool() + QStringLiteral("failed/"); }

    // One cycle's intake; false when it ended with a mailbox error.
    bool cycle(MemoryMailbox &mailbox)
    {
        mailbox.spoolFolder = spool();
        auto log = [this](const QString &text) { lines << text; };
        MailSpool spool(this->spool(), log);
        spool.prepare();
        MailboxSession session(
            mailbox, spool, maxMailBytes, [this](const QString &, const QByteArray &reason) { replies << reason; }, log);
        session.setBatchLimits(3, 1 << 20);
        if (handOver)
            session.setHandOver(handOver);
        session.settleUnconfirmed();
        try {
            returned = session.fetchAll();
            return true;
        } catch (const MailboxError &e) {
            lines << QString::fromStdString(e.what());
            return false;
        }
    }

    // The labels of the mails whose copies are in `folder`, in any state
    // but a ".part".
    QList<int> copies(const QString &folder) const
    {
        QList<int> labels;
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = file.readAll();
            labels << (text.startsWith("Subject: Mail ") ? text.mid(14, text.indexOf('\r') - 14).toInt() : -1);
        }
        std::sort(labels.begin(), labels.end());
        return labels;
    }
    // Copies whose mail's removal from the mailbox is not confirmed.
    int unconfirmed() const
    {
        return int(QDir(spool()).entryList({QStringLiteral("*.uidl-*")}, QDir::Files).size());
    }

    qint64 maxMailBytes = 1 << 20;
    MailboxSession::HandOverFunction handOver;
    QStringList returned;  // by the last fetchAll()
    QStringList lines;
    QList<QByteArray> replies;

private:
    QTemporaryDir m_dir;
};

QList<int> range(int from, int to)
{
    QList<int> labels;
    for (int i = from; i <= to; ++i)
        labels << i;
    return labels;
}

constexpr int Mails = 10;

}  // namespace

Q_DECLARE_METATYPE(MemoryMailbox::Fault)

class TestMailboxSession : public QObject
{
    Q_OBJECT
private slots:
    void faults_data();
    void faults();
    void killedAfterAnyCommand_data();
    void killedAfterAnyCommand();
    void deletionsWaitForTheFlush();
    void handedOverBatches_data();
    void handedOverBatches();
    void attemptsGoWithTheConfirmedCopy();
    void handledCopiesWaitForTheConfirmation();
};

void TestMailboxSession::faults_data()
{
    using F = MemoryMailbox;
    QTest::addColumn<MemoryMailbox::Fault>("fault");
    QTest::addColumn<int>("cycles");       // until the mailbox is empty
    QTest::addColumn<int>("retrievals");   // RETR commands in all
    QTest::addColumn<int>("setAside");
    // Ten mails in batches of three, taken 10, 9, 8, then 7, 6, 5, ...
    QTest::newRow("connection lost in the middle of mail 5")
        << F::Fault{"RETR", 5, F::Lost, 1} << 2 << Mails + 1 << 0;
    QTest::newRow("mail 5 refused") << F::Fault{"RETR", 5, F::Refused, 1} << 2 << Mails + 1 << 0;
    QTest::newRow("mail 5 lost in two cycles: set aside")
        << F::Fault{"RETR", 5, F::Lost, 2} << 2 << Mails + 1 << 1;
    QTest::newRow("connection lost in the last mail") << F::Fault{"RETR", 1, F::Lost, 1} << 2 << Mails + 1 << 0;
    // The first batch's deletions go while the second batch is fetched.
    QTest::newRow("deletion of mail 9 refused") << F::Fault{"DELE", 9, F::Refused, 1} << 1 << Mails << 0;
    QTest::newRow("connection lost at the deletion of mail 6") << F::Fault{"DELE", 6, F::Lost, 1} << 1 << Mails << 0;
    QTest::newRow("connection lost at the last deletion") << F::Fault{"DELE", 1, F::Lost, 1} << 1 << Mails << 0;
    // Whether the server deleted the mails is not known: the next cycle
    // asks by unique id and fetches none of them again.
    QTest::newRow("answer to QUIT lost, mails deleted") << F::Fault{"QUIT", 0, F::AnswerLost, 1} << 1 << Mails << 0;
    QTest::newRow("answer to QUIT lost, mails kept") << F::Fault{"QUIT", 0, F::Lost, 1} << 2 << Mails << 0;
    QTest::newRow("server without unique ids") << F::Fault{"UIDL", 0, F::Refused, -1} << 1 << Mails << 0;
}

void TestMailboxSession::faults()
{
    // Each mail ends as exactly one copy, whose removal from the mailbox
    // is confirmed, or set aside; none is fetched again once its copy is
    // on disk, and no deletion is sent before the copy is.
    QFETCH(MemoryMailbox::Fault, fault);
    QFETCH(int, cycles);
    QFETCH(int, retrievals);
    QFETCH(int, setAside);
    MemoryMailbox mailbox(Mails);
    mailbox.faults = {fault};
    Intake intake;
    int ran = 0;
    while (mailbox.size() > 0 && ran < 4) {
        intake.cycle(mailbox);
        ++ran;
    }
    QCOMPARE(mailbox.size(), 0);
    QCOMPARE(ran, cycles);
    QCOMPARE(mailbox.retrievals(), retrievals);
    QVERIFY(mailbox.deletedTooEarly.isEmpty());
    // A cycle with nothing left to fetch settles the last copies.
    intake.cycle(mailbox);
    QCOMPARE(intake.unconfirmed(), 0);
    QCOMPARE(intake.copies(intake.failed()).size(), setAside);
    QCOMPARE(intake.replies.size(), setAside);
    QList<int> all = intake.copies(intake.spool()) + intake.copies(intake.failed());
    std::sort(all.begin(), all.end());
    QCOMPARE(all, range(1, Mails));
    QVERIFY(!QFile::exists(intake.spool() + QStringLiteral("fetch.tries")));
}

void TestMailboxSession::killedAfterAnyCommand_data()
{
    QTest::addColumn<int>("killAfter");
    // A clean run: log-in, STAT, UIDL, ten RETR, ten DELE, QUIT.
    MemoryMailbox clean(Mails);
    Intake intake;
    intake.cycle(clean);
    QCOMPARE(clean.commands.size(), 3 + 2 * Mails + 1);
    for (int k = 1; k <= clean.commands.size(); ++k)
        QTest::addRow("after command %d (%s)", k, clean.commands.at(k - 1).constData()) << k;
}

void TestMailboxSession::killedAfterAnyCommand()
{
    // The program dies after any command, before it sees the answer: the
    // next start fetches only the mails whose copies were not on disk, and
    // each mail ends as one copy.
    QFETCH(int, killAfter);
    MemoryMailbox mailbox(Mails);
    mailbox.killAfter = killAfter;
    Intake intake;
    bool killed = false;
    try {
        intake.cycle(mailbox);
    } catch (const Killed &) {
        killed = true;
    }
    QVERIFY(killed);
    const QList<int> kept = intake.copies(intake.spool());
    QCOMPARE(QSet<int>(kept.cbegin(), kept.cend()).size(), kept.size());
    mailbox.killAfter = 0;
    mailbox.commands.clear();
    QVERIFY(intake.cycle(mailbox));
    QCOMPARE(mailbox.size(), 0);
    QCOMPARE(mailbox.retrievals(), Mails - int(kept.size()));
    QVERIFY(mailbox.deletedTooEarly.isEmpty());
    QCOMPARE(intake.unconfirmed(), 0);
    QCOMPARE(intake.copies(intake.spool()), range(1, Mails));
}

void TestMailboxSession::deletionsWaitForTheFlush()
{
    // While a batch goes to disk the next is fetched: the deletions of
    // the first batch (10, 9, 8) come after the RETR of the second batch
    // (7, 6, 5), and each follows its copy onto the disk.
    MemoryMailbox mailbox(Mails);
    Intake intake;
    QVERIFY(intake.cycle(mailbox));
    const QList<QByteArray> &c = mailbox.commands;
    QVERIFY(c.indexOf("DELE 10") > c.indexOf("RETR 5"));
    QVERIFY(c.indexOf("DELE 7") > c.indexOf("RETR 2"));
    QVERIFY(c.indexOf("DELE 1") > c.indexOf("RETR 1"));
    QCOMPARE(c.last(), QByteArray("QUIT"));
    QVERIFY(mailbox.deletedTooEarly.isEmpty());
    QCOMPARE(intake.copies(intake.spool()), range(1, Mails));
    QCOMPARE(intake.unconfirmed(), 0);
}

void TestMailboxSession::handedOverBatches_data()
{
    using F = MemoryMailbox;
    QTest::addColumn<QList<MemoryMailbox::Fault>>("faults");
    QTest::addColumn<int>("handedOver");    // mails handed over in the first cycle
    QTest::addColumn<int>("fetchedAgain");  // of those registered
    // Batches 10-8, 7-5 and 4-2; mail 1 is the session's last batch.
    QTest::newRow("clean") << QList<F::Fault>{} << 9 << 0;
    // The deletions of 10-8 and 7-5 (handed over) and those of 4-2 (the
    // batch whose session was lost) are lost with the session; a new
    // session deletes them all.
    QTest::newRow("connection lost at the deletion of mail 6") << QList<F::Fault>{{"DELE", 6, F::Lost, 1}} << 6 << 0;
    // The mails of copies registered before the lost QUIT come again (the
    // gateway knows them by their recorded identities).
    QTest::newRow("answer to QUIT lost, mails kept") << QList<F::Fault>{{"QUIT", 0, F::Lost, 1}} << 9 << 5;
}

void TestMailboxSession::handedOverBatches()
{
    // Every batch flushed in the background goes to the caller once its
    // copies are on disk; the caller registers (removes) some at once and
    // leaves others. The session never touches a copy it handed over; one
    // that is left keeps its unique id and the next cycle settles it. Each
    // mail ends once.
    QFETCH(QList<MemoryMailbox::Fault>, faults);
    QFETCH(int, handedOver);
    QFETCH(int, fetchedAgain);
    MemoryMailbox mailbox(Mails);
    mailbox.faults = faults;
    Intake intake;
    // Called on the flushing thread: what it finds is checked afterwards.
    QStringList handed;
    QStringList wrong;
    intake.handOver = [&](const QStringList &paths) {
        for (const QString &path : paths) {
            if (!QFile::exists(path) || MailSpool::uidOf(path).isEmpty())
                wrong << path;
            handed << path;
            // Every other copy is registered at once.
            if (handed.size() % 2 == 1) {
                QFile copy(path);
                if (!copy.open(QIODevice::ReadOnly))
                    wrong << path;
                const int label = copy.readAll().mid(14, 2).trimmed().toInt();
                copy.close();
                {
                    const std::lock_guard<std::mutex> hold(mailbox.registeredLock);
                    mailbox.registered << label;
                }
                if (!copy.remove())
                    wrong << path;
            }
        }
    };
    intake.cycle(mailbox);
    QCOMPARE(wrong, QStringList());
    QCOMPARE(handed.size(), handedOver);
    for (const QString &path : std::as_const(handed))
        QVERIFY(!intake.returned.contains(path));
    // What is left of the copies handed over is settled by the next cycles.
    intake.handOver = nullptr;
    for (int ran = 0; ran < 3 && (mailbox.size() > 0 || intake.unconfirmed() > 0); ++ran)
        intake.cycle(mailbox);
    QCOMPARE(mailbox.size(), 0);
    QCOMPARE(intake.unconfirmed(), 0);
    QVERIFY(mailbox.deletedTooEarly.isEmpty());
    const QList<int> kept = intake.copies(intake.spool());
    QCOMPARE(QSet<int>(kept.cbegin(), kept.cend()).size(), kept.size());
    int again = 0;
    for (int label : kept)
        again += mailbox.registered.contains(label) ? 1 : 0;
    QCOMPARE(again, fetchedAgain);
    QList<int> all = kept + mailbox.registered;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    QCOMPARE(all, range(1, Mails));
}

void TestMailboxSession::attemptsGoWithTheConfirmedCopy()
{
    // Copies handed over are tried (and may end the program, or a group of
    // them may) before the removal of their mails is confirmed: the next
    // cycle confirms them under their plain names, and what was counted
    // beside them goes along.
    MemoryMailbox mailbox(Mails);
    Intake intake;
    QStringList handed;
    intake.handOver = [&](const QStringList &paths) {
        for (const QString &path : paths) {
            handed << path;
            QFile tries(path + QStringLiteral(".tries"));
            if (tries.open(QIODevice::WriteOnly))
                tries.write("1");
            QFile alone(path + QStringLiteral(".alone"));
            if (alone.open(QIODevice::WriteOnly))
                alone.close();
        }
    };
    QVERIFY(intake.cycle(mailbox));
    QCOMPARE(handed.size(), Mails - 1);
    QCOMPARE(intake.unconfirmed(), 3 * (Mails - 1));  // the copies and their two markers
    intake.handOver = nullptr;
    QVERIFY(intake.cycle(mailbox));
    QCOMPARE(intake.unconfirmed(), 0);
    MailSpool spool(intake.spool(), [](const QString &) {});
    int tried = 0;
    for (const QString &path : spool.mails()) {
        if (spool.attempts(path) == 1 && spool.alone(path))
            ++tried;
    }
    QCOMPARE(tried, Mails - 1);
    QCOMPARE(intake.copies(intake.spool()), range(1, Mails));
}

void TestMailboxSession::handledCopiesWaitForTheConfirmation()
{
    // While the session goes on, a handled copy whose mail may still be in
    // the mailbox is neither removed nor set aside; at the session's end
    // those whose removal was confirmed go, the others stay for the next
    // cycle.
    QTemporaryDir dir;
    QStringList lines;
    MailSpool spool(dir.path() + QStringLiteral("/spool/"), [&](const QString &text) { lines << text; });
    spool.prepare();
    auto copy = [&](const QByteArray &uid) {
        QString part;
        spool.closePart(spool.openPart(uid, &part), part);
        return spool.flush({part}).constFirst();
    };
    const QString plain = copy({});
    const QString confirmed = copy("uid-1");
    const QString unconfirmed = copy("uid-2");
    const QString failing = copy("uid-3");
    const QString failingLeft = copy("uid-4");
    const QString retried = copy("uid-5");  // its handling is cut off
    spool.holdUnconfirmed();
    spool.remove(plain);
    spool.removeInBackground({confirmed, unconfirmed});
    spool.setAside(failing, QStringLiteral("refused"));
    spool.setAside(failingLeft, QStringLiteral("refused"));
    spool.waitRemovals();
    QVERIFY(!QFile::exists(plain));
    for (const QString &path : {confirmed, unconfirmed, failing, failingLeft})
        QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(lines.isEmpty());

    spool.finishHeld({confirmed, failing, retried});
    spool.waitRemovals();
    // A confirmed copy that waits for a later attempt loses its unique id:
    // the next cycle does not ask the mailbox about it.
    QVERIFY(!QFile::exists(retried));
    QStringList plainNames;
    for (const QString &path : spool.mails())
        if (MailSpool::uidOf(QFileInfo(path).fileName()).isEmpty())
            plainNames << path;
    QCOMPARE(plainNames.size(), 1);
    QCOMPARE(spool.mails().size(), 3);  // with the two unconfirmed ones
    QVERIFY(!QFile::exists(confirmed));
    QVERIFY(!QFile::exists(failing));
    QVERIFY(QFile::exists(spool.failedFolder() + QFileInfo(failing).fileName()));
    QCOMPARE(lines.size(), 1);
    QVERIFY(QFile::exists(unconfirmed));
    QVERIFY(QFile::exists(failingLeft));
    // The holding has ended.
    spool.remove(unconfirmed);
    QVERIFY(!QFile::exists(unconfirmed));
}

QTEST_GUILESS_MAIN(TestMailboxSession)
#include "tst_mailboxsession.moc"
