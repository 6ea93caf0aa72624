/*
 * The main window of the account administration tool: an editable grid of the tUsers rows through
 * the dataset qUsers, with buttons to add, delete and refresh rows, to synchronise logins, to
 * reset a login's password and to upgrade the schema. The constructor builds the dataset, the
 * widgets and the signal wiring. FormCreate must follow it to load the language, show the login
 * dialog and open the list, and the window is shown only when FormCreate returns true. Each server
 * action first posts a pending edit through postPending. dsEditorDataChange keeps the reset button
 * enabled only for a row whose password can be reset.
 */
#include "widgets/named.h"
#include "fMainForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSqlQuery>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/password.h"
#include "db/statements.h"
#include "fChangePass.h"
#include "fmLogin.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "schema.h"
#include "schemaupgrade.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

// Resources of a static library are registered by name from the global
// namespace.
static void initAdminStatements()
{
    Q_INIT_RESOURCE(adminstatements);
}

namespace vlm::admin {

VLM_REGISTER_WINDOW(TMainForm, new TMainForm());

namespace {

// The starting size passed to resize before the window is centred.
constexpr int DesignWidth = 509;
constexpr int DesignHeight = 392;
constexpr int HelpContext = 114;
// The statement group under which qUsers, UpdateLogins and ResetPass are looked up by name.
const QString Area = QStringLiteral("admin");

using widgets::named;

QToolButton *speedButton(QWidget *parent, const char *name, QStyle::StandardPixmap glyph, const QString &hint)
{
    return widgets::speedButton(parent, name, hint, glyph);
}

QPushButton *pushButton(QWidget *parent, const char *name)
{
    return named(new QPushButton(QLatin1String(name), parent), name);
}

bool isSet(const QVariant &flag)
{
    // An invalid variant counts as unset and any nonzero integer as set; for example, a missing
    // Active value gives false.
    return flag.isValid() && flag.toInt() != 0;
}

}  // namespace

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    // Registers the statements resource before setStatement below reads qUsers from it.
    initAdminStatements();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    setHelpContext(this, HelpContext);
    // The window is centred on the primary screen's free area; with no screen it keeps its default
    // position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    qUsers = named(new data::DataSet(this), "qUsers");
    qUsers->setDatabase(DBServer());
    qUsers->setStatement(Area, QStringLiteral("qUsers"));
    // Posts go to tUsers by its key UserID. UserID is not among the writable columns, so the grid
    // never writes it.
    qUsers->setBaseTable(QStringLiteral("tUsers"), QStringLiteral("UserID"));
    qUsers->setWritableColumns({QStringLiteral("UserName"), QStringLiteral("Level"), QStringLiteral("Notes"),
                                QStringLiteral("Active"), QStringLiteral("LoginName"),
                                QStringLiteral("WinAuthentication"), QStringLiteral("CheckNUIssues")});

    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *layout = new QVBoxLayout(central);

    auto *toolBar = new QHBoxLayout;
    bAdd = speedButton(central, "bAdd", QStyle::SP_FileDialogNewFolder, QStringLiteral("Добавить"));
    bDel = speedButton(central, "bDel", QStyle::SP_TrashIcon, QStringLiteral("Удалить"));
    // The navigator offers only moving, posting and cancelling; adding and deleting rows go
    // through bAdd and bDel, which ask and report errors themselves.
    navigator = named(new widgets::NavigatorBar(central, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                                | widgets::NavigatorBar::Cancel),
                         "DBNavigator1");
    navigator->setDataSet(qUsers);
    bRefresh = speedButton(central, "bRefresh", QStyle::SP_BrowserReload, QStringLiteral("Обновить"));
    toolBar->addWidget(bAdd);
    toolBar->addWidget(bDel);
    toolBar->addWidget(navigator);
    toolBar->addWidget(bRefresh);
    toolBar->addStretch();
    layout->addLayout(toolBar);

    // One column per field of qUsers, in the statement's order; the flags
    // show as check boxes.
    Grid = named(new widgets::DataGrid(central), "Grid");
    Grid->setDataSet(qUsers);
    QList<widgets::GridColumn> columns;
    for (const char *field : {"UserID", "UserName", "Level", "Notes", "Active", "LoginName", "WinAuthentication",
                              "CheckNUIssues"}) {
        widgets::GridColumn column{QString::fromLatin1(field)};
        // The three flag columns are drawn as check boxes; the others are plain cells.
        column.checkBox = qstrcmp(field, "Active") == 0 || qstrcmp(field, "WinAuthentication") == 0
                          || qstrcmp(field, "CheckNUIssues") == 0;
        columns << column;
    }
    Grid->setColumns(columns);
    Grid->setFilterRowVisible(true);
    QFont titleFont = Grid->view()->horizontalHeader()->font();
    titleFont.setBold(true);
    Grid->view()->horizontalHeader()->setFont(titleFont);
    Grid->view()->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    layout->addWidget(Grid, 1);

    auto *bottom = new QHBoxLayout;
    bUpdateLogins = pushButton(central, "bUpdateLogins");
    bResetPass = pushButton(central, "bResetPass");
    bUpgrade = pushButton(central, "bUpgrade");
    bClose = pushButton(central, "bClose");
    bottom->addWidget(bUpdateLogins);
    bottom->addWidget(bResetPass);
    bottom->addWidget(bUpgrade);
    bottom->addStretch();
    bottom->addWidget(bClose);
    layout->addLayout(bottom);

    connect(bAdd, &QToolButton::clicked, this, &TMainForm::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TMainForm::bDelClick);
    connect(bRefresh, &QToolButton::clicked, this, &TMainForm::bRefreshClick);
    connect(bUpdateLogins, &QPushButton::clicked, this, &TMainForm::bUpdateLoginsClick);
    connect(bResetPass, &QPushButton::clicked, this, &TMainForm::bResetPassClick);
    connect(bUpgrade, &QPushButton::clicked, this, &TMainForm::bUpgradeClick);
    connect(bClose, &QPushButton::clicked, this, &TMainForm::bCloseClick);

    // dsEditor's data change: another row, a changed value, open or close.
    for (auto signal : {&data::DataSet::afterOpen, &data::DataSet::afterScroll, &data::DataSet::rowsReset})
        connect(qUsers, signal, this, &TMainForm::dsEditorDataChange);
    connect(qUsers, &data::DataSet::fieldChanged, this, &TMainForm::dsEditorDataChange);
    connect(qUsers, &data::DataSet::currentRowChanged, this, &TMainForm::dsEditorDataChange);
    connect(qUsers, &data::DataSet::rowValuesChanged, this, &TMainForm::dsEditorDataChange);
    connect(qUsers, &data::DataSet::stateChanged, this, &TMainForm::dsEditorDataChange);
    // Called once before the list is open: rowShown is false, so the reset button starts disabled.
    dsEditorDataChange();
}

TMainForm::~TMainForm()
{
    // The grid and the navigator go before the dataset they show.
    delete centralWidget();
    deleteChildren(this);
}

QString TMainForm::ProgramFolder() const
{
    // An empty folder means none was set, so HostWindow's folder is used.
    return m_programFolder.isEmpty() ? HostWindow::ProgramFolder() : m_programFolder;
}

bool TMainForm::FormCreate()
{
    LoadLanguage();
    // The dialog is created only once, even if FormCreate runs again.
    if (!ChangePass)
        ChangePass = new TChangePass(this);
    // Any earlier connection is closed, so only the login dialog decides whether the window gets
    // one.
    DBServer().close();
    {
        // The block destroys the login dialog before the list is opened.
        TfrmLogin login;
        login.exec();
    }
    // Cancelled or closed without a connection: nothing is opened.
    if (!DBServer().isOpen())
        return false;

    // Without the account list the tool has nothing to work on: the
    // program ends after the server's reason.
    if (!qUsers->open()) {
        widgets::showError(this, qUsers->lastError());
        DBServer().close();
        return false;
    }
    // Each column title is read from the Fields section, keyed by its field name, and falls back
    // to the field name.
    for (int pos = 0; pos < Grid->columnCount(); ++pos) {
        const QString field = Grid->columnField(pos);
        Grid->setColumnTitle(pos, LanguageIni().ReadString(QStringLiteral("Fields"), field, field));
    }
    // Widths are fitted only after the translated titles are in place.
    Grid->optimizeColumnWidths();
    TranslateForm(this);
    return true;
}

void TMainForm::information(const QString &text)
{
    QMessageBox box(QMessageBox::Information, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TMainForm::postPending()
{
    // A browsing or closed dataset has nothing to post, so the caller goes on.
    const data::DataSet::State state = qUsers->state();
    if (state != data::DataSet::State::Edit && state != data::DataSet::State::Insert)
        return true;
    if (qUsers->post())
        return true;
    widgets::showError(this, qUsers->lastError());
    return false;
}

void TMainForm::dsEditorDataChange()
{
    // currentRow is negative on an empty list, which leaves the reset button disabled.
    const bool rowShown = qUsers->isOpen() && qUsers->currentRow() >= 0;
    // Example: Active 1, WinAuthentication 0 and LoginName "op" enable the button. A null
    // WinAuthentication counts as unset, while an empty LoginName disables it.
    bResetPass->setEnabled(rowShown && isSet(qUsers->value(QStringLiteral("Active")))
                           && !isSet(qUsers->value(QStringLiteral("WinAuthentication")))
                           && !qUsers->value(QStringLiteral("LoginName")).toString().isEmpty());
}

void TMainForm::bAddClick()
{
    if (!qUsers->append())
        widgets::showError(this, qUsers->lastError());
}

void TMainForm::bDelClick()
{
    // A closed or empty list has no row to delete, so no question is asked.
    if (!qUsers->isOpen() || qUsers->currentRow() < 0)
        return;
    QMessageBox box(QMessageBox::Question, windowTitle(), LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QStringLiteral("DelRecord")),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes)
        return;
    if (!qUsers->deleteRow())
        widgets::showError(this, qUsers->lastError());
}

void TMainForm::bRefreshClick()
{
    // A changed existing row is posted first, so that a refresh never loses
    // an edit; a refused post keeps the edit and the list as they are. A new
    // row that was not posted is dropped; the list starts at its top.
    if (qUsers->state() == data::DataSet::State::Edit && !qUsers->post()) {
        widgets::showError(this, qUsers->lastError());
        return;
    }
    // Closing and reopening rereads the rows from the server; closing drops a row still in Insert
    // state.
    qUsers->close();
    if (!qUsers->open())
        widgets::showError(this, qUsers->lastError());
}

void TMainForm::bCloseClick()
{
    // close() goes through closeEvent, so the pending edit rule of FormClose applies to this
    // button as well.
    close();
}

bool TMainForm::FormClose()
{
    // Only an edit of an existing row is posted. A new row that was never posted does not block
    // closing and is lost.
    if (qUsers->state() == data::DataSet::State::Edit && !qUsers->post()) {
        widgets::showError(this, qUsers->lastError());
        return false;
    }
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open with the edit and the error on screen.
    if (FormClose())
        event->accept();
    else
        event->ignore();
}

void TMainForm::bUpdateLoginsClick()
{
    // A pending row is posted first, so the statement works on the stored rows.
    if (!postPending())
        return;
    QSqlQuery query(DBServer());
    QString error;
    if (!db::run(query, Area, QStringLiteral("UpdateLogins"), {}, &error)) {
        widgets::showError(this, error);
        return;
    }
    // The first column of the first result row is taken as the number of changes; with no result
    // row the count is 0.
    const int changes = query.next() ? query.value(0).toInt() : 0;
    // Example: the LoginsUpdated text followed by " 3" when three logins changed.
    information(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("LoginsUpdated"), QStringLiteral("LoginsUpdated")) + QLatin1Char(' ') + QString::number(changes));
}

void TMainForm::bResetPassClick()
{
    // The login is taken from the stored row, never from an unposted edit.
    if (!postPending())
        return;
    // The button state is re-evaluated from the posted row. If the row no longer qualifies (for
    // example, its login name was cleared in the edit just posted), nothing happens.
    dsEditorDataChange();
    if (!bResetPass->isEnabled())
        return;
    // The login is read before the dialog opens, from the row just checked.
    const QString login = qUsers->value(QStringLiteral("LoginName")).toString();
    if (ChangePass->exec() != QDialog::Accepted)
        return;

    QString error;
    // The typed password goes only into the verifier; ResetPass receives the login and the
    // verifier.
    const QString verifier = db::scramVerifier(DBServer(), login, ChangePass->newPassword(), &error);
    // The typed texts are cleared at once, whether or not the verifier was built.
    ChangePass->eNewPass->clear();
    ChangePass->ePassConfirm->clear();
    // An empty verifier means it could not be built, and error holds the reason.
    if (verifier.isEmpty()) {
        widgets::showError(this, error);
        return;
    }
    if (!db::run(DBServer(), Area, QStringLiteral("ResetPass"), {{QStringLiteral("login"), login},
                                                                {QStringLiteral("verifier"), verifier}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    information(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("PassHasChanged"), QStringLiteral("PassHasChanged")));
}

QString TMainForm::upgradeFailure(const schema::SchemaUpgrade::Result &result) const
{
    using Outcome = schema::SchemaUpgrade::Outcome;
    const IniFile &ini = LanguageIni();
    const QString comma = QStringLiteral(", ");
    switch (result.outcome) {
    case Outcome::Upgraded:
        // An upgrade that happened has nothing to report, so the text is empty.
        return QString();
    case Outcome::Newer: {
        QString text = ini.ReadString(QStringLiteral("Messages"), QStringLiteral("DBNewer"), QStringLiteral("DBNewer")) + QLatin1Char(' ') + QString::number(result.databaseVersion);
        // The revision note is added only when the database's revision is above this program's
        // schema::Revision. Example: version 5 with revision 3 against Revision 2 gives "DBNewer 5
        // (SchemaRevision 3)".
        if (result.databaseRevision > schema::Revision)
            text += QStringLiteral(" (") + ini.ReadString(QStringLiteral("Messages"), QStringLiteral("SchemaRevision"), QStringLiteral("SchemaRevision")) + QLatin1Char(' ')
                    + QString::number(result.databaseRevision) + QLatin1Char(')');
        return text;
    }
    case Outcome::MissingRights: {
        // One line is added for each non-empty list. Example: grantRoles {a, b} with login op adds
        // the UpgradeGrant text followed by " GRANT a, b TO op;".
        QStringList lines{ini.ReadString(QStringLiteral("Messages"), QStringLiteral("UpgradeNeedsRights"), QStringLiteral("UpgradeNeedsRights"))};
        if (!result.createRoles.isEmpty())
            lines << ini.ReadString(QStringLiteral("Messages"), QStringLiteral("UpgradeCreateRoles"), QStringLiteral("UpgradeCreateRoles")) + QLatin1Char(' ') + result.createRoles.join(comma);
        if (!result.grantRoles.isEmpty())
            lines << ini.ReadString(QStringLiteral("Messages"), QStringLiteral("UpgradeGrant"), QStringLiteral("UpgradeGrant")) + QStringLiteral(" GRANT ") + result.grantRoles.join(comma)
                         + QStringLiteral(" TO ") + result.login + QLatin1Char(';');
        if (!result.objectOwners.isEmpty())
            lines << ini.ReadString(QStringLiteral("Messages"), QStringLiteral("UpgradeObjectOwners"), QStringLiteral("UpgradeObjectOwners")) + QLatin1Char(' ') + result.objectOwners.join(comma);
        return lines.join(QLatin1Char('\n'));
    }
    case Outcome::Failed:
        // Failed leaves the switch and is reported below.
        break;
    }
    // A refused right puts the UpgradeRightRefused text before the server's error; any other
    // failure shows the error alone.
    if (result.rightRefused)
        return ini.ReadString(QStringLiteral("Messages"), QStringLiteral("UpgradeRightRefused"), QStringLiteral("UpgradeRightRefused")) + QLatin1Char(' ') + result.error;
    return result.error;
}

void TMainForm::bUpgradeClick()
{
    if (!postPending())
        return;
    // The upgrade runs on the window's own connection.
    schema::SchemaUpgrade upgrade(DBServer());
    const schema::SchemaUpgrade::Result result = upgrade.run();
    // Every outcome other than Upgraded is turned into text by upgradeFailure and shown as an
    // error.
    if (result.outcome != schema::SchemaUpgrade::Outcome::Upgraded) {
        widgets::showError(this, upgradeFailure(result));
        return;
    }
    information(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DBUpdated"), QStringLiteral("DBUpdated")));
}

}  // namespace vlm::admin
