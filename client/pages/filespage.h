#pragma once

#include <functional>

#include "pages/listpage.h"
#include "pages/pagesupport.h"

class QPushButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
}

namespace vlm {

// The request's attachments: add one from a file, open a copy of one with
// the desktop's program for its type, save one to a file. qFiles is the
// page's own list (id, name and size); a file's contents are read from the
// database only to open or save it.
class FilesPage : public RequestListPage
{
    Q_OBJECT

public:
    // The file dialogs and the desktop's opener; tests replace them.
    struct Hooks {
        std::function<QString(QWidget *parent)> openFileName;                          // empty: cancelled
        std::function<QString(QWidget *parent, const QString &preset)> saveFileName;  // empty: cancelled
        std::function<bool(const QString &path)> openWithDesktop;
        pages::Question question;  // FileExist and the question before running a program
    };

    FilesPage(const QSqlDatabase &db, data::DataSet *issues, QWidget *parent = nullptr);

    widgets::DataGrid *grid() const { return gFiles; }
    static QString gridKey() { return QStringLiteral("Files"); }

    // Replaces the hooks that are set in `hooks`.
    void setHooks(const Hooks &hooks);
    // The folder of opened copies (attachments::folder() unless set).
    QString attachmentFolder() const { return m_folder; }
    void setAttachmentFolder(const QString &folder) { m_folder = folder; }

    // --- components -----------------------------------------------------
    data::DataSet *qFiles;
    QPushButton *bSaveFile;
    QPushButton *bRunFile;
    QPushButton *bAddFile;
    widgets::DataGrid *gFiles;

    // --- handlers ---------------------------------------------------------
    void bAddFileClick();
    void bRunFileClick();
    void bSaveFileClick();

private:
    // The current attachment's id, name and contents; false when there is
    // none or the contents could not be read (the error has been shown).
    bool currentFile(int *fileId, QString *name, QByteArray *bytes);
    bool ask(const QString &text, bool warning);

    Hooks m_hooks;
    QString m_folder;
};

}  // namespace vlm
