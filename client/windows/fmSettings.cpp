/*
 * Shows and applies the settings dialog. The constructor builds the widgets and the qSettings
 * list. Each showing resets the edit state and reads the settings row again. The chooser button or
 * typing marks the reports path as edited. Every close goes through done(), which calls
 * FormClose(). FormClose writes the console language to the user's settings file, then writes the
 * changed database values in one transaction. When that write fails, the dialog refuses to close,
 * so the user can retry or change the values.
 */
#include "fmSettings.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>

#include "data/dataset.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "hostwindow.h"
#include "pubprocs.h"
#include "widgets/errors.h"
#include "windowregistry.h"

// Resources of a static library are registered by name from the global
// namespace.
static void initSettingsStatements()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace vlm {

// The window is built on the current host window, which supplies the connection and the console
// language the program started with.
VLM_REGISTER_WINDOW(TfrmSettings, new TfrmSettings(*HostWindow::current()));

namespace {

constexpr int DesignWidth = 345;
constexpr int DesignHeight = 120;

// Sets the object name and hands the object back, so each widget is created and named in one
// expression; the names kept are the ones noted in the header, such as "DBEdit1".
template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

QString chooseFolder(QWidget *parent, const QString &start)
{
    return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
}

}  // namespace

TfrmSettings::TfrmSettings(const HostWindow &host, QWidget *parent)
    : QDialog(parent), m_db(host.DBServer()), m_languageIndex(host.LanguageIndex()), m_chooseFolder(chooseFolder)
{
    // The statement resources must be registered before qSettings is given its statement below.
    initSettingsStatements();
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(DesignWidth, DesignHeight);

    qSettings = named(new data::DataSet(this), "qSettings");
    qSettings->setDatabase(m_db);
    qSettings->setStatement(QStringLiteral("client"), QStringLiteral("qSettings"));

    lRepPath = named(new QLabel(QStringLiteral("Путь к отчетам"), this), "lRepPath");
    reportsPathEdit = named(new QLineEdit(this), "DBEdit1");
    reportsPathEdit->setMaxLength(255);
    reportsPathChooser = named(new QPushButton(QStringLiteral("..."), this), "Button2");
    // Not auto-default, so Enter in the path field reaches the default OK button, not the folder
    // chooser.
    reportsPathChooser->setAutoDefault(false);
    lConsoleLang = named(new QLabel(QStringLiteral("Язык консоли"), this), "lConsoleLang");
    cConsoleLang = named(new QComboBox(this), "cConsoleLang");
    cConsoleLang->addItems({QStringLiteral("English"), QStringLiteral("Русский")});
    lDBLang = named(new QLabel(QStringLiteral("Язык БД"), this), "lDBLang");
    cDBLang = named(new QComboBox(this), "cDBLang");
    cDBLang->addItems({QStringLiteral("English"), QStringLiteral("Русский")});
    lDBVersion = named(new QLabel(QStringLiteral("Версия БД"), this), "lDBVersion");
    databaseVersionEdit = named(new QLineEdit(this), "DBEdit3");
    // The version is only shown; FormClose never writes it.
    databaseVersionEdit->setReadOnly(true);
    bOK = named(new QPushButton(QStringLiteral("OK"), this), "bOK");
    bOK->setDefault(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(lRepPath, 0, 0);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(reportsPathEdit, 1);
    pathRow->addWidget(reportsPathChooser);
    grid->addLayout(pathRow, 0, 1, 1, 3);
    grid->addWidget(lConsoleLang, 1, 0);
    grid->addWidget(cConsoleLang, 1, 1);
    grid->addWidget(lDBLang, 1, 2);
    grid->addWidget(cDBLang, 1, 3);
    grid->addWidget(lDBVersion, 2, 0);
    grid->addWidget(databaseVersionEdit, 2, 1);
    grid->addWidget(bOK, 2, 3);

    // textEdited fires only on typing, not on setText, so filling the field in FormShow does not
    // mark the path as edited.
    connect(reportsPathEdit, &QLineEdit::textEdited, this, [this] { m_pathEdited = true; });
    connect(reportsPathChooser, &QPushButton::clicked, this, &TfrmSettings::Button2Click);
    // OK goes through accept() to done(), so it applies the settings like the close box does.
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmSettings::~TfrmSettings() = default;

void TfrmSettings::showEvent(QShowEvent *event)
{
    // Translated once; later showings keep the texts.
    if (!m_translated) {
        m_translated = true;
        TranslateForm(this);
    }
    FormShow();
    QDialog::showEvent(event);
}

void TfrmSettings::FormShow()
{
    // Edits and stored values from an earlier showing must not carry over into this one.
    m_pathEdited = false;
    m_storedPath.clear();
    m_storedLanguageID = QVariant();
    reportsPathEdit->clear();
    databaseVersionEdit->clear();

    // The list shows the language the program started with: 0 English,
    // any other value Russian.
    cConsoleLang->setCurrentIndex(m_languageIndex == 0 ? 0 : 1);

    // Closing first forces open() to read the row again, so changes made by other workstations
    // appear.
    qSettings->close();
    if (!qSettings->open()) {
        // The list is left empty; qSettings is then not open, so FormClose writes only the console
        // language.
        cDBLang->setCurrentIndex(-1);
        widgets::showError(this, qSettings->lastError());
        return;
    }
    m_storedPath = qSettings->value(QStringLiteral("ReportsPath")).toString();
    m_storedLanguageID = qSettings->value(QStringLiteral("LanguageID"));
    reportsPathEdit->setText(m_storedPath);
    const QVariant version = qSettings->value(QStringLiteral("DBVersion"));
    // The number is formatted with the default precision, so a stored 2.0 shows as "2" and 3.5
    // shows as "3.5".
    databaseVersionEdit->setText(version.isValid() ? QString::number(version.toDouble()) : QString());
    // A stored value that is no entry of the list selects nothing.
    const int stored = m_storedLanguageID.isValid() ? m_storedLanguageID.toInt() : -1;
    cDBLang->setCurrentIndex(stored == 0 || stored == 1 ? stored : -1);
}

void TfrmSettings::Button2Click()
{
    const QString current = reportsPathEdit->text();
    // Starts in the typed folder only when it names an existing directory; otherwise the dialog
    // picks its own start.
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QString();
    const QString chosen = m_chooseFolder(this, start);
    // Cancelled: the path stays as it was.
    if (chosen.isEmpty())
        return;
    // On Windows a chosen "C:/Reports" is shown as "C:\Reports", which is the text compared and
    // written on close.
    reportsPathEdit->setText(QDir::toNativeSeparators(chosen));
    m_pathEdited = true;
}

bool TfrmSettings::FormClose()
{
    // The console language of this user, on every close; it counts from
    // the next start. A settings file that cannot be written is no error.
    {
        QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
        settings.setValue(QStringLiteral("Language"), cConsoleLang->currentIndex());
        settings.sync();
    }

    // With no row read, there is nothing to update in the database.
    if (!qSettings->isOpen() || qSettings->currentRow() < 0)
        return true;
    // A path typed and then put back as it was (edited, but equal to m_storedPath) is not written.
    const bool writePath = m_pathEdited && reportsPathEdit->text() != m_storedPath;
    // Only a real choice is written, and only when it differs.
    const int language = cDBLang->currentIndex();
    const bool writeLanguage =
        language >= 0 && (!m_storedLanguageID.isValid() || m_storedLanguageID.toInt() != language);
    if (!writePath && !writeLanguage)
        return true;

    QString error;
    // Both updates commit together or neither does, so a failed language write cannot leave a new
    // path alone in the database.
    db::Transaction transaction(m_db);
    bool ok = transaction.isActive();
    if (!ok)
        error = db::errorText(transaction.lastError());
    if (ok && writePath)
        ok = db::run(m_db, QStringLiteral("client"), QStringLiteral("SettingsPath"),
                     {{QStringLiteral("path"), reportsPathEdit->text()}}, &error);
    if (ok && writeLanguage)
        ok = db::run(m_db, QStringLiteral("client"), QStringLiteral("SettingsLanguage"),
                     {{QStringLiteral("languageid"), language}}, &error);
    if (ok && !transaction.commit()) {
        ok = false;
        error = db::errorText(transaction.lastError());
    }
    // m_pathEdited stays set on failure, so the next close attempt writes the same values again.
    if (!ok) {
        transaction.rollback();
        widgets::showError(this, error);
        return false;
    }
    m_storedPath = reportsPathEdit->text();
    m_pathEdited = false;
    // The stored values now match the database, so a later close without changes writes nothing.
    m_storedLanguageID = language >= 0 ? QVariant(language) : m_storedLanguageID;
    return true;
}

void TfrmSettings::done(int result)
{
    // A refused write returns without calling QDialog::done, which keeps the dialog open for both
    // OK and the close box.
    if (!FormClose())
        return;
    QDialog::done(result);
}

}  // namespace vlm
