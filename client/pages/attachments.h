#pragma once

#include <QByteArray>
#include <QString>

namespace vlm::attachments {

// Opened attachments are copied into a folder of the operator's own: the
// program's cache folder (~/.cache/Velmora/attachments), readable by the
// operator only. Attachments come from mail senders, so every stored name
// is reduced to a plain file name inside that folder.
QString folder();

// Creates `path` (mode 0700) when it is missing and takes the group's
// and others' rights away when it exists. False when it cannot be made
// or is not a folder.
bool ensureFolder(const QString &path);

// A plain file name for the stored name `stored` of attachment `fileId`:
// the part after the last "/" or "\", without control characters, cut to
// 255 bytes (the extension kept); an empty result, "." or ".." becomes
// "attachment-<fileId>".
QString plainName(const QString &stored, int fileId);

// Where the copy of attachment `fileId` goes in `folder`; empty when the
// name would lead outside it.
QString copyPath(const QString &folder, const QString &stored, int fileId);

// True for a file named `name` with contents `bytes` that the desktop
// would run as a program when opened: executables, scripts, desktop
// entries, installers.
bool runsAsProgram(const QString &name, const QByteArray &bytes);

// Writes `bytes` to `path` through a temporary file that replaces it only
// once complete, so an existing file survives a failed write. With
// `ownerOnly` the file gets mode 0600 and a link at `path` is replaced,
// never followed. False with the reason in `error`.
bool writeFile(const QString &path, const QByteArray &bytes, bool ownerOnly, QString *error);

}  // namespace vlm::attachments
