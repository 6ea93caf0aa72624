// The request's attachments.
#include "pages/filespage.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "db/command.h"
#include "dictionaries.h"
#include "ini/inifile.h"
#include "pages/attachments.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

namespace vlm {

using pages::named;

namespace {
// Every statement this page runs through db::run comes from the area "client", the same area
// RequestListPage uses to read the page's own list.
const QString Area = QStringLiteral("client");

// Each button gets autoDefault off, so it never becomes the default button that Enter presses when
// the page sits inside a dialog.
QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new QPushButton(caption, parent), name);
    b->setAutoDefault(false);
    return b;
}
}  // namespace

// The base class creates qFiles on the statement qFiles with id 0. m_folder starts as
// attachments::folder() and setAttachmentFolder can replace it before a file is opened.
FilesPage::FilesPage(const QSqlDatabase &db, data::DataSet *issues, QWidget *parent)
    : RequestListPage(db, issues, "FilesPage", "qFiles", parent), m_folder(attachments::folder())
{
    qFiles = list();
    // The list writes back to tIssueFiles by FileID, and FileName is its only writable column.
    // Renaming is therefore the one edit the grid allows; id and size stay as the server gave
    // them.
    qFiles->setBaseTable(QStringLiteral("tIssueFiles"), QStringLiteral("FileID"));
    qFiles->setWritableColumns({QStringLiteral("FileName")});

    bSaveFile = button(this, "bSaveFile", QStringLiteral("Сохранить файл"));
    bRunFile = button(this, "bRunFile", QStringLiteral("Открыть файл"));
    bAddFile = button(this, "bAddFile", QStringLiteral("Добавить файл"));
    gFiles = named(new widgets::DataGrid(this), "gFiles");
    gFiles->setColumns({widgets::GridColumn(QStringLiteral("FileID"), 60), widgets::GridColumn(QStringLiteral("FileName"), 300),
                        widgets::GridColumn(QStringLiteral("FileSize"), 80)});
    gFiles->setTitleFit(widgets::TitleFit::Widen);
    gFiles->setFilterRowVisible(true);
    gFiles->setDataSet(qFiles);
    // Handing the grid to the base class makes ~RequestListPage delete it before qFiles.
    setListGrid(gFiles);
    // A double click opens the file; names are edited by typing.
    gFiles->view()->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    LoadFieldCaptions(gFiles);

    auto *tools = new QHBoxLayout;
    tools->addWidget(bAddFile);
    tools->addWidget(bRunFile);
    tools->addWidget(bSaveFile);
    tools->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(gFiles, 1);

    // These are the default hooks, and setHooks may replace any of them. question is left empty
    // here, so ask falls back to askYesNo.
    m_hooks.openFileName = [](QWidget *owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), QStringLiteral("*.*;;*"));
    };
    // The preset is the plain name built in bSaveFileClick. DontConfirmOverwrite leaves the
    // overwrite question to ask, which the question hook can answer.
    m_hooks.saveFileName = [](QWidget *owner, const QString &preset) {
        // The dialog's own question would come before ours: ours asks.
        return QFileDialog::getSaveFileName(owner, QString(), preset, QStringLiteral("*.*;;*"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    m_hooks.openWithDesktop = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(bAddFile, &QPushButton::clicked, this, &FilesPage::bAddFileClick);
    connect(bRunFile, &QPushButton::clicked, this, &FilesPage::bRunFileClick);
    connect(bSaveFile, &QPushButton::clicked, this, &FilesPage::bSaveFileClick);
    // A double click runs the same handler as the Open file button, which is why the edit triggers
    // above leave out double clicks.
    connect(gFiles, &widgets::DataGrid::doubleClicked, this, &FilesPage::bRunFileClick);
    // Ctrl+Delete deletes the current attachment after the DelRecord question. The question goes
    // through ask so that a hook can answer it, and false shows it as a question rather than a
    // warning.
    pages::enableRowDeletion(gFiles, [this] {
        return ask(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString()), false);
    });
}

// Empty members of `hooks` keep the current ones. A caller can replace only the question, for
// example, and keep the real dialogs.
void FilesPage::setHooks(const Hooks &hooks)
{
    if (hooks.openFileName)
        m_hooks.openFileName = hooks.openFileName;
    if (hooks.saveFileName)
        m_hooks.saveFileName = hooks.saveFileName;
    if (hooks.openWithDesktop)
        m_hooks.openWithDesktop = hooks.openWithDesktop;
    if (hooks.question)
        m_hooks.question = hooks.question;
}

// When a question hook is set, the warning flag is not passed on. Otherwise askYesNo shows a
// Yes/No box whose default is No.
bool FilesPage::ask(const QString &text, bool warning)
{
    return m_hooks.question ? m_hooks.question(this, text) : pages::askYesNo(this, text, warning);
}

// Reads the whole chosen file into memory. It then runs addFile with the request id, the file's
// name without its folder, and the bytes as FileImage. A failed open, read or statement shows its
// error and adds nothing.
void FilesPage::bAddFileClick()
{
    // With no current request there is nothing to attach to, so no file dialog is shown.
    const int issue = pages::currentIssueId(m_issues);
    if (issue == 0)
        return;
    const QString path = m_hooks.openFileName(this);
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        widgets::showError(this, file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it managed to read, even on failure. Checking error() keeps a
    // partly read file from being stored.
    if (file.error() != QFileDevice::NoError) {
        widgets::showError(this, file.errorString());
        return;
    }
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("addFile"),
                 {{QStringLiteral("id"), issue},
                  {QStringLiteral("filename"), QFileInfo(path).fileName()},
                  {QStringLiteral("FileImage"), bytes}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    // Reading the list again shows the new row with the id and size the server assigned. reload
    // first posts any pending rename on another row.
    reload(issue);
}

// Checks the same conditions as the handlers, then runs FileImage for the row's FileID. Column 0
// of the first result row becomes the contents.
bool FilesPage::currentFile(int *fileId, QString *name, QByteArray *bytes)
{
    if (pages::currentIssueId(m_issues) == 0 || !qFiles->isOpen() || qFiles->currentRow() < 0)
        return false;
    const QVariant id = qFiles->value(QStringLiteral("FileID"));
    if (!id.isValid())
        return false;  // a row being added has no file
    *fileId = id.toInt();
    *name = qFiles->value(QStringLiteral("FileName")).toString();
    QSqlQuery query(m_db);
    QString error;
    // Contents are fetched each time they are needed rather than kept with the list, so an
    // attachment's bytes are held only while it is opened or saved.
    if (!db::run(query, Area, QStringLiteral("FileImage"), {{QStringLiteral("id"), *fileId}}, &error)) {
        widgets::showError(this, error);
        return false;
    }
    if (!query.next()) {
        // Another operator removed the file after the list was read: nothing
        // is written, and the list shows what the server holds now.
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("FileDeleted"), QString())
                                     + *name);
        // The list is read again whether or not this reload succeeds; currentFile returns false in
        // both cases.
        reload(pages::currentIssueId(m_issues));
        return false;
    }
    *bytes = query.value(0).toByteArray();
    return true;
}

// The steps run in this order: ensure the folder, fetch the contents, ask about programs, write
// the copy, hand it to the desktop. Each failing step stops before the later ones.
void FilesPage::bRunFileClick()
{
    int fileId = 0;
    QString name;
    QByteArray bytes;
    // These repeat currentFile's first checks so that nothing, not even the folder, is created
    // when there is no file row.
    if (pages::currentIssueId(m_issues) == 0 || !qFiles->isOpen() || qFiles->currentRow() < 0)
        return;
    if (!attachments::ensureFolder(m_folder)) {
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("CannotCreateDIR"), QString())
                                     + m_folder);
        return;
    }
    if (!currentFile(&fileId, &name, &bytes))
        return;
    const QString path = attachments::copyPath(m_folder, name, fileId);
    if (path.isEmpty())
        return;  // cannot happen: the name is reduced to a plain one
    // The user is asked only when the copy would run as a program, and the question is shown as a
    // warning. Answering No leaves nothing written.
    if (attachments::runsAsProgram(path, bytes)
        && !ask(QFileInfo(path).fileName() + QStringLiteral("\n\n")
                    + LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("RunsAsProgram"), QString()),
                true))
        return;
    // The opened copy is written with true, while a save to a chosen path passes false. A failed
    // write here shows CloseFile, the name and BeforeReopen instead of writeFile's own error.
    if (!attachments::writeFile(path, bytes, true, nullptr)) {
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("CloseFile"), QString())
                                     + name
                                     + LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("BeforeReopen"),
                                                                QString()));
        return;
    }
    m_hooks.openWithDesktop(path);
}

// The target path is chosen before the contents are fetched, so a cancelled dialog costs no
// database read. An existing target is overwritten only after the FileExist warning.
void FilesPage::bSaveFileClick()
{
    if (pages::currentIssueId(m_issues) == 0 || !qFiles->isOpen() || qFiles->currentRow() < 0
        || !qFiles->value(QStringLiteral("FileID")).isValid())
        return;
    const int id = qFiles->value(QStringLiteral("FileID")).toInt();
    const QString preset = attachments::plainName(qFiles->value(QStringLiteral("FileName")).toString(), id);
    const QString path = m_hooks.saveFileName(this, preset);
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path)
        && !ask(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("FileExist"), QString()), true))
        return;
    int fileId = 0;
    QString name;
    QByteArray bytes;
    // currentFile checks the row again on the server. If the file was removed while the dialogs
    // were open, it shows FileDeleted, reloads the list and nothing is written.
    if (!currentFile(&fileId, &name, &bytes))
        return;
    QString error;
    // Unlike the opened copy, a failed save shows writeFile's own error text.
    if (!attachments::writeFile(path, bytes, false, &error))
        widgets::showError(this, error);
}

}  // namespace vlm
