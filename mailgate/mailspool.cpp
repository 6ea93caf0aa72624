/*
 * Keeps each fetched mail as a file in a private spool folder from the moment it leaves the
 * mailbox until its handling ends. A copy is written as a ".part" file named by time, process and
 * serial. flush() puts it on disk and renames it to ".eml", and confirm() strips its unique id
 * once its removal from the mailbox is confirmed. While holding, remove() and setAside() only
 * queue uid copies, and finishHeld() settles them. Small marker files beside the copies count
 * attempts and group attempts, and "fetch.tries" counts failed fetches, so that prepare() on the
 * next start can tell which mails ended the program.
 */
#include "mailspool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace vlm {

namespace {

// The mark in a spool name of a copy whose mail may still be in the mailbox,
// followed by the mail's unique id in hexadecimal.
constexpr char UidMark[] = ".uidl-";
// Beside a copy: the number of attempts at it that began, as decimal text.
constexpr char TriesSuffix[] = ".tries";
// The marker of a group's attempt: the names of its mails, one a line.
constexpr char GroupMarker[] = "group.tries";
// Beside a mail that goes alone after its group ended the program.
constexpr char AloneSuffix[] = ".alone";
// Failed fetches: one line "<unique id in hexadecimal> <count>" a mail.
constexpr char FetchFailures[] = "fetch.tries";

// Owner read and write only, the same 0600 the copies get, for the marker files written through
// QFile.
constexpr QFileDevice::Permissions PrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Turns Qt strings into the text that std::runtime_error messages take.
std::string text(const QString &s)
{
    return s.toStdString();
}

}  // namespace

// mkdir with 0700 tolerates an existing entry. lstat then rejects anything but a real folder, a
// symlink included, since lstat does not follow it. chmod runs only when the mode bits differ: a
// folder left at 0755 becomes 0700, and one already at 0700 is left untouched.
void privateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(
            text(QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)))));
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(text(QStringLiteral("%1 is not a folder").arg(path)));
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        throw std::runtime_error(
            text(QStringLiteral("cannot make %1 private: %2").arg(path, QString::fromLocal8Bit(strerror(errno)))));
}

MailSpool::MailSpool(const QString &folder, LogFunction log) : m_folder(folder), m_log(std::move(log)) {}

void MailSpool::prepare()
{
    privateFolder(m_folder);
    privateFolder(failedFolder());
    QDir spool(m_folder);
    // A ".part" name exists only until flush() or setAsideCopy() renames it, so each one found
    // here was never put on disk.
    for (const QString &name : spool.entryList({QStringLiteral("*.part")}, QDir::Files))
        spool.remove(name);
    // A group whose handling ended the program: which of its mails caused
    // it is not known, so none is counted; each goes alone, where its own
    // attempts count.
    QFile group(m_folder + QLatin1String(GroupMarker));
    if (group.open(QIODevice::ReadOnly)) {
        // Splitting leaves an empty last element after the final newline, which the isEmpty test
        // skips. A name with '/' is ignored, so the marker only reaches files directly in the
        // spool, and a copy already gone gets no marker.
        for (const QByteArray &name : group.readAll().split('\n')) {
            const QString path = m_folder + QFile::decodeName(name);
            if (!name.isEmpty() && !name.contains('/') && QFile::exists(path)) {
                QFile marker(path + QLatin1String(AloneSuffix));
                if (marker.open(QIODevice::WriteOnly, PrivateFile))
                    marker.close();
            }
        }
        group.close();
        // Removed only after every ".alone" marker exists, so a kill in between makes the next
        // start redo the same work instead of losing it.
        group.remove();
    }
}

// Opens the folder itself and fsyncs it, so that names created, renamed or removed in it survive a
// power loss.
void MailSpool::syncFolder()
{
    const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error(
            text(QStringLiteral("cannot flush %1: %2").arg(m_folder, QString::fromLocal8Bit(strerror(errno)))));
}

void MailSpool::syncFiles(const QStringList &paths)
{
    // The files are flushed side by side, so that the file system writes
    // them in one go rather than one journal commit after the other.
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        // next++ hands each index to exactly one thread, and a thread stops once the counter
        // passes the end.
        for (qsizetype i = next++; i < paths.size(); i = next++) {
            const int fd = ::open(QFile::encodeName(paths.at(i)).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0)
                failed = true;
            if (fd >= 0)
                ::close(fd);
        }
    };
    std::vector<std::thread> threads;
    // Up to 8 threads in all, with the caller counting as one: 1 path gives 0 helpers and 20 paths
    // give 7. An empty list gives -1, so no helper starts and work() returns at once.
    const qsizetype helpers = std::min<qsizetype>(paths.size(), 8) - 1;
    for (qsizetype t = 0; t < helpers; ++t)
        threads.emplace_back(work);
    work();
    // Every helper is joined before any throw, because the lambda holds references to these
    // locals.
    for (std::thread &t : threads)
        t.join();
    if (failed)
        throw std::runtime_error(text(QStringLiteral("cannot flush the copies in %1").arg(m_folder)));
}

// The base name is UTC time to the millisecond, the process id and a per-object serial padded to 6
// digits (serial 7 gives "000007"), so names sort by creation time. A non-empty uid adds UidMark
// and its hex: bytes 0x01 0xff give "01ff".
int MailSpool::openPart(const QByteArray &uid, QString *part)
{
    QString base = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                   + QStringLiteral("-%1-%2").arg(::getpid()).arg(++m_serial, 6, 10, QLatin1Char('0'));
    if (!uid.isEmpty())
        base += QLatin1String(UidMark) + QString::fromLatin1(uid.toHex());
    *part = m_folder + base + QStringLiteral(".part");
    // fchmod after open forces 0600 whatever the umask left.
    const int fd = ::open(QFile::encodeName(*part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const QString error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        // A failed open or fchmod leaves no ".part" behind. errno is read first, before close or
        // remove can change it.
        QFile::remove(*part);
        throw std::runtime_error(text(QStringLiteral("cannot keep a mail in %1: %2").arg(m_folder, error)));
    }
    return fd;
}

void MailSpool::closePart(int fd, const QString &part)
{
    // close can report a write error that surfaces only now; the half-written copy is then
    // deleted.
    if (::close(fd) != 0) {
        const QString error = QString::fromLocal8Bit(strerror(errno));
        QFile::remove(part);
        throw std::runtime_error(text(QStringLiteral("cannot keep a mail in %1: %2").arg(m_folder, error)));
    }
}

QString MailSpool::setAsideCopy(const QString &path, const QString &reason)
{
    // Flushed before the rename, so the copy in failed/ never names unwritten data.
    syncFiles({path});
    QString name = QFileInfo(path).fileName();
    // A ".part" copy becomes ".eml" in failed/, and an ".eml" copy keeps its name.
    if (name.endsWith(QLatin1String(".part")))
        name.replace(name.size() - 5, 5, QStringLiteral(".eml"));
    privateFolder(failedFolder());
    const QString target = failedFolder() + name;
    if (!QFile::rename(path, target))
        throw std::runtime_error(text(QStringLiteral("cannot move mail %1 to %2").arg(name, failedFolder())));
    // Makes the rename durable in the spool folder before the log line reports the move.
    syncFolder();
    m_log(QStringLiteral("mail %1 was not registered and is kept in %2: %3").arg(name, failedFolder(), reason));
    return target;
}

// Names the copy as openPart() does, then writes all of raw through one open, write loop and
// close, keeping the first errno in failure.
QString MailSpool::write(const QByteArray &raw, const QByteArray &uid)
{
    QString base = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                   + QStringLiteral("-%1-%2").arg(::getpid()).arg(++m_serial, 6, 10, QLatin1Char('0'));
    if (!uid.isEmpty())
        base += QLatin1String(UidMark) + QString::fromLatin1(uid.toHex());
    const QString part = m_folder + base + QStringLiteral(".part");
    const QByteArray name = QFile::encodeName(part);
    // Readable by the service's account only, whatever the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int failure = fd < 0 || ::fchmod(fd, 0600) != 0 ? errno : 0;
    // A partial write continues from done, and EINTR retries. A write of 0 bytes would otherwise
    // loop forever, so it is reported as ENOSPC.
    for (qsizetype done = 0; failure == 0 && done < raw.size();) {
        const ssize_t n = ::write(fd, raw.constData() + done, static_cast<size_t>(raw.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : ENOSPC;
        else
            done += n;
    }
    // A close error counts only when nothing failed before, so the first cause is the one
    // reported.
    if (fd >= 0 && ::close(fd) != 0 && failure == 0)
        failure = errno;
    const bool written = failure == 0;
    const QString error = QString::fromLocal8Bit(strerror(failure));
    if (!written) {
        // Any failure leaves no ".part" behind.
        QFile::remove(part);
        throw std::runtime_error(text(QStringLiteral("cannot keep a mail in %1: %2").arg(m_folder, error)));
    }
    return part;
}

QStringList MailSpool::flush(const QStringList &parts)
{
    QStringList paths;
    // An empty list returns at once, with no threads and no folder flush.
    if (parts.isEmpty())
        return paths;
    // Data first, names second: an ".eml" name only ever appears for a copy whose bytes are on
    // disk.
    syncFiles(parts);
    for (const QString &part : parts) {
        QString path = part;
        // Each part must end in ".part", whose 5 characters become ".eml". When a rename fails, it
        // throws with the earlier copies already renamed.
        path.replace(path.size() - 5, 5, QStringLiteral(".eml"));
        if (!QFile::rename(part, path))
            throw std::runtime_error(text(QStringLiteral("cannot name the copy %1").arg(path)));
        paths << path;
    }
    // One folder flush makes all the renames durable together.
    syncFolder();
    return paths;
}

QStringList MailSpool::confirm(const QStringList &paths)
{
    QStringList now;
    bool renamed = false;
    for (const QString &path : paths) {
        const QString name = QFileInfo(path).fileName();
        // The name up to UidMark, plus ".eml": "T.uidl-01ff.eml" becomes "T.eml".
        const QString plain = m_folder + name.section(QLatin1String(UidMark), 0, 0) + QStringLiteral(".eml");
        // A copy without a uid is already confirmed and is returned unchanged.
        if (!name.contains(QLatin1String(UidMark))) {
            now << path;
            continue;
        }
        // The attempts at a copy registered before its removal was
        // confirmed go with it, first, so that a kill in between loses
        // none.
        for (const char *suffix : {TriesSuffix, AloneSuffix})
            if (QFile::exists(path + QLatin1String(suffix)))
                QFile::rename(path + QLatin1String(suffix), plain + QLatin1String(suffix));
        // When the rename fails, the uid name is returned, so the copy is asked about again.
        if (QFile::rename(path, plain)) {
            renamed = true;
            now << plain;
        } else {
            now << path;
        }
    }
    // A name that is not on disk yet only means the next cycle asks the
    // mailbox once more.
    if (renamed) {
        try {
            syncFolder();
        } catch (const std::runtime_error &) {
        }
    }
    return now;
}

QStringList MailSpool::mails() const
{
    QStringList paths;
    const QDir spool(m_folder);
    // Names begin with the UTC creation time, so sorting by name gives oldest first. The filter
    // skips markers and ".part" files.
    for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        paths << m_folder + name;
    return paths;
}

QByteArray MailSpool::uidOf(const QString &name)
{
    // For "T.uidl-01ff.eml", the hex between the mark and the last dot, "01ff", becomes bytes 0x01
    // 0xff. A name without the mark gives an empty array.
    const qsizetype mark = name.indexOf(QLatin1String(UidMark));
    if (mark < 0)
        return {};
    const qsizetype begin = mark + qsizetype(sizeof(UidMark) - 1);
    return QByteArray::fromHex(name.mid(begin, name.lastIndexOf(QLatin1Char('.')) - begin).toLatin1());
}

bool MailSpool::holds(const QString &path) const
{
    // True only while holding, and only for copies whose name still carries a uid.
    return m_holding && !uidOf(QFileInfo(path).fileName()).isEmpty();
}

void MailSpool::finishHeld(const QStringList &confirmed)
{
    // Holding ends first, so the setAside() and removeInBackground() calls below act instead of
    // queuing again.
    m_holding = false;
    const QSet<QString> done(confirmed.cbegin(), confirmed.cend());
    QStringList removals;
    // Only held removals whose mail was confirmed go. The others stay on disk with their uids, and
    // both queues are emptied.
    for (const QString &path : std::as_const(m_heldRemovals))
        if (done.contains(path))
            removals << path;
    const QList<QPair<QString, QString>> setAside = std::exchange(m_heldSetAside, {});
    m_heldRemovals.clear();
    QSet<QString> handled(removals.cbegin(), removals.cend());
    // Held set-asides are carried out only for confirmed copies, and each is marked handled so it
    // is not confirmed below.
    for (const auto &[path, reason] : setAside)
        if (done.contains(path)) {
            handled.insert(path);
            this->setAside(path, reason);
        }
    removeInBackground(removals);
    // A confirmed copy that waits for a later attempt (its handling was
    // cut off or must be repeated) loses its unique id now: the next cycle
    // registers it without asking the mailbox first.
    QStringList waiting;
    for (const QString &path : confirmed)
        if (!handled.contains(path) && QFile::exists(path))
            waiting << path;
    confirm(waiting);
}

void MailSpool::remove(const QString &path)
{
    // While holding, a uid copy is only queued for finishHeld().
    if (holds(path)) {
        m_heldRemovals << path;
        return;
    }
    if (!QFile::remove(path))
        throw std::runtime_error(text(QStringLiteral("cannot remove %1").arg(path)));
}

void MailSpool::removeInBackground(const QStringList &copies)
{
    QStringList paths;
    for (const QString &path : copies) {
        if (holds(path))
            m_heldRemovals << path;
        else
            paths << path;
    }
    // One background batch runs at a time: the previous one is awaited, and its failure thrown,
    // before the next starts.
    waitRemovals();
    if (paths.isEmpty())
        return;
    // The lambda owns a copy of the list and stops at the first file it cannot remove, returning
    // that path; an empty string means all went.
    m_removing = std::async(std::launch::async, [paths] {
        for (const QString &path : paths)
            if (!QFile::remove(path))
                return path;
        return QString();
    });
}

void MailSpool::waitRemovals()
{
    // No batch was started, or its result was already taken.
    if (!m_removing.valid())
        return;
    // get() blocks until the batch ends and leaves the future invalid, so a second call returns at
    // once.
    const QString failed = m_removing.get();
    if (!failed.isEmpty())
        throw std::runtime_error(text(QStringLiteral("cannot remove %1").arg(failed)));
}

void MailSpool::setAside(const QString &path, const QString &reason)
{
    if (holds(path)) {
        m_heldSetAside.append({path, reason});
        return;
    }
    // Unlike setAsideCopy(), the name is kept and nothing is flushed.
    const QString name = QFileInfo(path).fileName();
    privateFolder(failedFolder());
    if (!QFile::rename(path, failedFolder() + name))
        throw std::runtime_error(text(QStringLiteral("cannot move mail %1 to %2").arg(name, failedFolder())));
    m_log(QStringLiteral("mail %1 was not registered and is kept in %2: %3").arg(name, failedFolder(), reason));
}

int MailSpool::attempts(const QString &path) const
{
    QFile marker(path + QLatin1String(TriesSuffix));
    // A missing or unreadable marker, or text that is not a number, counts as 0.
    return marker.open(QIODevice::ReadOnly) ? marker.readAll().trimmed().toInt() : 0;
}

int MailSpool::beginAttempt(const QString &path)
{
    // Counted before the handling: with no marker it returns 0 and writes 1. A crash then leaves
    // 1, so the next start's call returns 1 and writes 2.
    const int before = attempts(path);
    QFile marker(path + QLatin1String(TriesSuffix));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFile))
        marker.write(QByteArray::number(before + 1));
    return before;
}

void MailSpool::beginGroup(const QStringList &paths)
{
    QByteArray names;
    for (const QString &path : paths)
        names += QFile::encodeName(QFileInfo(path).fileName()) + '\n';
    QFile marker(m_folder + QLatin1String(GroupMarker));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFile))
        marker.write(names);
}

void MailSpool::endGroup()
{
    QFile::remove(m_folder + QLatin1String(GroupMarker));
}

void MailSpool::endAttempt(const QString &path)
{
    QFile::remove(path + QLatin1String(TriesSuffix));
    QFile::remove(path + QLatin1String(AloneSuffix));
}

bool MailSpool::alone(const QString &path) const
{
    return QFile::exists(path + QLatin1String(AloneSuffix));
}

void MailSpool::readFetchFailures()
{
    // The file is read once per object, on first use; after that the map is the record.
    if (!m_fetchFailuresRead) {
        m_fetchFailuresRead = true;
        QFile file(m_folder + QLatin1String(FetchFailures));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray &line : file.readAll().split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                // Lines that do not split into exactly two words are skipped, such as the empty
                // one after the last newline.
                if (words.size() == 2)
                    m_fetchFailures.insert(QByteArray::fromHex(words.at(0)), words.at(1).toInt());
            }
    }
}

int MailSpool::countFetchFailure(const QByteArray &uid)
{
    readFetchFailures();
    // An unknown uid counts from 0, so its first failure returns 1 and the next returns 2.
    const int count = m_fetchFailures.value(uid) + 1;
    m_fetchFailures.insert(uid, count);
    // Saved at once, so the count survives a restart.
    saveFetchFailures();
    return count;
}

void MailSpool::forgetFetchFailure(const QByteArray &uid)
{
    readFetchFailures();
    // Saved only when the uid had been counted.
    if (m_fetchFailures.remove(uid) > 0)
        saveFetchFailures();
}

void MailSpool::saveFetchFailures()
{
    QByteArray lines;
    // Written in the map's key order, one hex uid and its count a line.
    for (auto it = m_fetchFailures.cbegin(); it != m_fetchFailures.cend(); ++it)
        lines += it.key().toHex() + ' ' + QByteArray::number(it.value()) + '\n';
    QFile file(m_folder + QLatin1String(FetchFailures));
    // An empty map removes the file rather than leaving an empty one.
    if (lines.isEmpty()) {
        file.remove();
        return;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFile) || file.write(lines) != lines.size())
        throw std::runtime_error(text(QStringLiteral("cannot write %1").arg(file.fileName())));
}

}  // namespace vlm
