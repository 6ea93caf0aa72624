#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <future>

#include "gatestatements.h"

namespace vlm {

// Makes `path` a folder that only its owner can enter (mode 0700, whatever
// the umask). Throws std::runtime_error when it cannot.
void privateFolder(const QString &path);

// Where a mail is kept from the moment it leaves the mailbox until its
// rows are committed: "spool/" in the program's folder. Mails that cannot
// be registered at all are moved on to its folder "failed/" and logged.
// Folders are 0700 and files 0600.
//
// A copy is written as "<name>.part"; a flush puts the written copies on
// disk at once and names them "<name>.eml". A copy whose removal from the
// mailbox is not yet confirmed carries the mail's unique id in its name.
class MailSpool
{
public:
    MailSpool(const QString &folder, LogFunction log);

    QString folder() const { return m_folder; }
    QString failedFolder() const { return m_folder + QStringLiteral("failed/"); }

    // Makes the folders and drops copies whose writing was cut off (their
    // mails are still in the mailbox).
    void prepare();

    // Writes a copy (not yet on disk for sure); returns its ".part" path.
    QString write(const QByteArray &raw, const QByteArray &uid);
    // Opens a new copy for writing as it arrives; returns the descriptor
    // and in `part` its ".part" path. Throws when it cannot.
    int openPart(const QByteArray &uid, QString *part);
    // Closes a copy opened by openPart; throws when its data could not be
    // written (the copy is then removed).
    void closePart(int fd, const QString &part);
    // Moves a copy (".part" or ".eml") to "failed/" with one log line,
    // flushed first; returns its path there.
    QString setAsideCopy(const QString &path, const QString &reason);
    // Puts the written copies on disk with one flush and gives them their
    // ".eml" names, which it returns in the same order.
    QStringList flush(const QStringList &parts);
    // The removal of these copies' mails is confirmed: they lose their
    // unique ids (one flush for all). Returns their paths now.
    QStringList confirm(const QStringList &paths);

    // The kept mails, oldest first.
    QStringList mails() const;
    // The unique id a copy's name carries, empty when none.
    static QByteArray uidOf(const QString &name);
    // Removes a copy; throws when it cannot.
    void remove(const QString &path);
    // Removes copies in the background (their requests are committed: a
    // copy left by a crash is known by its recorded identity).
    // waitRemovals() waits for them and throws when one could not go.
    void removeInBackground(const QStringList &paths);
    void waitRemovals();
    // Moves a mail to "failed/" with one log line saying why.
    void setAside(const QString &path, const QString &reason);

    // While a mailbox session goes on, a copy that still carries its mail's
    // unique id is neither removed nor set aside when its handling ends:
    // its mail may still be in the mailbox, and a kill before the session's
    // end would have the mailbox hand it out again, where the next start
    // deletes it by that id instead. finishHeld() removes or sets aside the
    // copies held whose mails' removal from the mailbox was confirmed,
    // takes the unique id from the confirmed copies that wait for a later
    // attempt, and ends the holding; the others stay, and the next cycle
    // settles them and knows their mails by their recorded identities.
    void holdUnconfirmed() { m_holding = true; }
    void finishHeld(const QStringList &confirmed);

    // Attempts at handling a mail, counted beside it so that a mail whose
    // handling ends the program is known after a restart. begin returns the
    // attempts that began before this one; end forgets them.
    int beginAttempt(const QString &path);
    // The attempts that began before, without beginning one.
    int attempts(const QString &path) const;
    void endAttempt(const QString &path);
    // One attempt at each of `paths`, handled together, counted in one
    // marker: when the program ends before endGroup(), the next prepare()
    // counts it beside each of them that is left.
    void beginGroup(const QStringList &paths);
    void endGroup();
    // Whether a mail must be handled alone: it was in a group whose
    // handling ended the program. Only an attempt of its own counts.
    bool alone(const QString &path) const;

    // Failed fetches of a mail, by its unique id, kept across restarts.
    // countFetchFailure returns the failures so far, this one included.
    int countFetchFailure(const QByteArray &uid);
    void forgetFetchFailure(const QByteArray &uid);

private:
    void syncFiles(const QStringList &paths);
    void syncFolder();

    void readFetchFailures();
    void saveFetchFailures();

    QString m_folder;
    LogFunction m_log;
    QMap<QByteArray, int> m_fetchFailures;
    bool m_fetchFailuresRead = false;
    int m_serial = 0;
    std::future<QString> m_removing;  // the path that could not go, if any
    bool holds(const QString &path) const;
    bool m_holding = false;
    QStringList m_heldRemovals;
    QList<QPair<QString, QString>> m_heldSetAside;  // path, reason
};

}  // namespace vlm
