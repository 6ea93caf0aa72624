#pragma once

#include <QByteArray>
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

private:
    void syncFiles(const QStringList &paths);
    void syncFolder();

    QString m_folder;
    LogFunction m_log;
    int m_serial = 0;
    std::future<QString> m_removing;  // the path that could not go, if any
};

}  // namespace vlm
