// The configuration items of the request's customers.
#include "pages/cipage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "db/command.h"
#include "dictionaries.h"
#include "ini/inifile.h"
#include "pages/pingwindow.h"
#include "partnernames.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"

namespace vlm {

using pages::label;
using pages::named;

namespace {

// The statement area for the addCI and UpdProblemCI statements run below.
const QString Area = QStringLiteral("client");

// Turning autoDefault off keeps the narrow "..." button from becoming the default button and
// taking Enter when it has focus.
QPushButton *pickerButton(QWidget *parent, const char *name)
{
    auto *b = named(new QPushButton(QStringLiteral("..."), parent), name);
    b->setAutoDefault(false);
    b->setMaximumWidth(28);
    return b;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new QPushButton(caption, parent), name);
    b->setAutoDefault(false);
    return b;
}

// Opens a closed list, reads an open one again (a pending edit of it is
// posted first, not lost).
bool readAgain(data::DataSet *list)
{
    return list->isOpen() ? list->reopen() : list->open();
}

// The model box lists each model with its version: its drop-down is a
// table showing those two columns of the list.
void showModelAndVersion(QComboBox *box, data::DataSet *models)
{
    // The popup's headers and grid lines are hidden and whole rows are selected, so each entry
    // reads as one line made of the model and its version.
    auto *view = new QTableView(box);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setShowGrid(false);
    box->setView(view);
    // Column c of the box's model is matched with field c of models. Every column whose name is
    // neither ModelName nor Version (compared without case) is hidden. The minimum width is the
    // visible header length plus 4, so both columns fit.
    const auto showColumns = [view, models] {
        const QStringList shown{QStringLiteral("ModelName"), QStringLiteral("Version")};
        for (int c = 0; c < models->fieldCount(); ++c)
            view->setColumnHidden(c, !shown.contains(models->fieldName(c), Qt::CaseInsensitive));
        view->resizeColumnsToContents();
        view->setMinimumWidth(view->horizontalHeader()->length() + 4);
    };
    // A reset of the box's model can bring new contents, so the hiding and widths are applied
    // again on each reset, and once now for the current state.
    QObject::connect(box->model(), &QAbstractItemModel::modelReset, view, showColumns);
    showColumns();
}

}  // namespace

CIPage::CIPage(const QSqlDatabase &db, data::DataSet *issues, Lists lists, Pickers pickers, pages::RequestActions actions,
               std::function<void()> showSolutionPage, QWidget *parent)
    : RequestListPage(db, issues, "CIPage", "qCIs", parent),
      m_lists(lists),
      m_pickers(std::move(pickers)),
      m_actions(std::move(actions)),
      m_showSolutionPage(std::move(showSolutionPage))
{
    qCIs = list();
    // Rows are written back to tCIs and identified by CIid.
    qCIs->setBaseTable(QStringLiteral("tCIs"), QStringLiteral("CIid"));
    // Only these nine columns are named writable. CIid and the lookup or joined names (ModelName,
    // Version, Status, Supplier, owner) are not among them.
    qCIs->setWritableColumns({QStringLiteral("ModelID"), QStringLiteral("Serial"), QStringLiteral("SupplierID"),
                              QStringLiteral("CIStatusID"), QStringLiteral("WarrantyEXP"), QStringLiteral("Notes"),
                              QStringLiteral("OwnerID"), QStringLiteral("HostName"), QStringLiteral("LastIssueID")});
    // ModelName and Version both come from ModelID, so choosing another model changes both shown
    // values. Without a models list, the two columns get no lookup.
    if (m_lists.models) {
        qCIs->addLookupField(QStringLiteral("ModelName"), QStringLiteral("ModelID"), m_lists.models,
                             QStringLiteral("ModelID"), QStringLiteral("ModelName"));
        qCIs->addLookupField(QStringLiteral("Version"), QStringLiteral("ModelID"), m_lists.models,
                             QStringLiteral("ModelID"), QStringLiteral("Version"));
    }
    if (m_lists.ciStatus)
        qCIs->addLookupField(QStringLiteral("Status"), QStringLiteral("CIStatusID"), m_lists.ciStatus,
                             QStringLiteral("CIStatusID"), QStringLiteral("CIStatus"));

    bAddCI = pages::speedButton(this, "bAddCI", QStringLiteral("Добавить конфиг.единицу"), QStyle::SP_FileDialogNewFolder);
    // Post and Cancel are included here because this grid, unlike the configuration database page,
    // edits rows.
    navigator = named(new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                             | widgets::NavigatorBar::Cancel),
                         "DBNavigator2");
    navigator->setDataSet(qCIs);
    bPing = button(this, "bPing", QStringLiteral("Ping"));
    bReason = button(this, "bReason", QStringLiteral("Вызвала сбой"));
    bReason->setToolTip(QStringLiteral("Данная конф.единица вызвала сбой"));

    gCIs = named(new widgets::DataGrid(this), "gCIs");
    gCIs->setColumns({widgets::GridColumn(QStringLiteral("CIid"), 50), widgets::GridColumn(QStringLiteral("ModelName"), 120),
                      widgets::GridColumn(QStringLiteral("Version"), 60), widgets::GridColumn(QStringLiteral("Serial"), 100),
                      widgets::GridColumn(QStringLiteral("Status"), 80), widgets::GridColumn(QStringLiteral("Notes"), 150),
                      widgets::GridColumn(QStringLiteral("HostName"), 100),
                      widgets::GridColumn(QStringLiteral("WarrantyEXP"), 90),
                      widgets::GridColumn(QStringLiteral("Supplier"), 120)});
    gCIs->setTitleFit(widgets::TitleFit::Widen);
    gCIs->setFilterRowVisible(true);
    gCIs->setDataSet(qCIs);
    setListGrid(gCIs);
    LoadFieldCaptions(gCIs);

    auto *editor = new QWidget(this);
    lCIid = label(editor, "lCIid", QStringLiteral("ID"));
    idEdit = named(new widgets::DbLineEdit(editor), "DBEdit4");
    idEdit->setField(qCIs, QStringLiteral("CIid"));
    // CIid is the base table key and is not writable, so its edit only shows it.
    idEdit->setReadOnly(true);
    lModel = label(editor, "lModel", QStringLiteral("Модель"));
    modelBox = named(new widgets::DbLookupComboBox(editor), "DBLookupComboboxEh9");
    modelPicker = pickerButton(editor, "Button5");
    lSerial = label(editor, "lSerial", QStringLiteral("Серийный №"));
    serialEdit = named(new widgets::DbLineEdit(editor), "DBEdit5");
    serialEdit->setField(qCIs, QStringLiteral("Serial"));
    lCIStatus = label(editor, "lCIStatus", QStringLiteral("Статус"));
    statusBox = named(new widgets::DbLookupComboBox(editor), "DBLookupComboboxEh8");
    statusPicker = pickerButton(editor, "Button6");
    lSupplier = label(editor, "lSupplier", QStringLiteral("Поставщик"));
    supplierBox = named(new widgets::DbLookupComboBox(editor), "DBLookupComboboxEh10");
    supplierPicker = pickerButton(editor, "Button7");
    lOwner = label(editor, "lOwner", QStringLiteral("Владелец"));
    ownerBox = named(new widgets::DbLookupComboBox(editor), "DBLookupComboboxEh11");
    ownerPicker = pickerButton(editor, "Button8");
    lWarranty = label(editor, "lWarranty", QStringLiteral("Гарантия до"));
    warrantyEdit = named(new widgets::DbDateTimeEdit(editor), "DBDateTimeEditEh4");
    warrantyEdit->setField(qCIs, QStringLiteral("WarrantyEXP"));
    lHostName = label(editor, "lHostName", QStringLiteral("Имя хоста (IP)"));
    hostNameEdit = named(new widgets::DbLineEdit(editor), "DBEdit8");
    hostNameEdit->setField(qCIs, QStringLiteral("HostName"));
    lCINotes = label(editor, "lCINotes", QStringLiteral("Описание"));
    notesEdit = named(new widgets::DbLineEdit(editor), "DBEdit7");
    notesEdit->setField(qCIs, QStringLiteral("Notes"));

    // showModelAndVersion works on the box's model and the list's fields, so it comes after the
    // list source is set.
    if (m_lists.models) {
        modelBox->setListSource(m_lists.models, QStringLiteral("ModelID"), QStringLiteral("ModelName"));
        showModelAndVersion(modelBox, m_lists.models);
    }
    if (m_lists.ciStatus)
        statusBox->setListSource(m_lists.ciStatus, QStringLiteral("CIStatusID"), QStringLiteral("CIStatus"));
    // The supplier and owner boxes share the customers list and its demand callback. Each box
    // writes its own key field, SupplierID or OwnerID.
    if (m_lists.customers) {
        supplierBox->setListSource(m_lists.customers, QStringLiteral("CustomerID"), QStringLiteral("CustomerName"));
        ownerBox->setListSource(m_lists.customers, QStringLiteral("CustomerID"), QStringLiteral("CustomerName"));
    }
    modelBox->setField(qCIs, QStringLiteral("ModelID"));
    statusBox->setField(qCIs, QStringLiteral("CIStatusID"));
    supplierBox->setField(qCIs, QStringLiteral("SupplierID"));
    ownerBox->setField(qCIs, QStringLiteral("OwnerID"));
    // Supplier and owner are the row's name fields, which partnerChanged fills when the key
    // changes.
    supplierBox->setTextField(QStringLiteral("Supplier"));
    ownerBox->setTextField(QStringLiteral("owner"));
    supplierBox->setListDemand(m_lists.customersDemand);
    ownerBox->setListDemand(m_lists.customersDemand);

    // The fields in three columns of three rows, so that the grid above
    // them keeps most of the page's height.
    auto *fields = new QGridLayout(editor);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setVerticalSpacing(2);
    // The label goes in column c and the editor in c+1. The editor spans two columns when there is
    // no picker; otherwise it spans one and the picker goes in c+2. Example: row(1, 3, lSupplier,
    // supplierBox, supplierPicker) puts the label in 3, the box in 4 and the picker in 5, while
    // row(0, 6, lWarranty, warrantyEdit) spans columns 7 and 8.
    const auto row = [fields](int r, int c, QLabel *l, QWidget *edit, QWidget *picker = nullptr) {
        fields->addWidget(l, r, c);
        fields->addWidget(edit, r, c + 1, 1, picker ? 1 : 2);
        if (picker)
            fields->addWidget(picker, r, c + 2);
    };
    row(0, 0, lCIid, idEdit);
    row(1, 0, lModel, modelBox, modelPicker);
    row(2, 0, lSerial, serialEdit);
    row(0, 3, lCIStatus, statusBox, statusPicker);
    row(1, 3, lSupplier, supplierBox, supplierPicker);
    row(2, 3, lOwner, ownerBox, ownerPicker);
    row(0, 6, lWarranty, warrantyEdit);
    row(1, 6, lHostName, hostNameEdit);
    row(2, 6, lCINotes, notesEdit);
    // Only the editor columns stretch, so labels and "..." buttons keep their width as the page
    // widens.
    for (int column : {1, 4, 7})
        fields->setColumnStretch(column, 1);

    auto *tools = new QHBoxLayout;
    tools->addWidget(bAddCI);
    tools->addWidget(navigator);
    tools->addStretch(1);
    tools->addWidget(bPing);
    tools->addWidget(bReason);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addLayout(tools);
    layout->addWidget(gCIs, 1);
    layout->addWidget(editor);

    // The question text is Messages/DelRecord from the language file (empty when missing). A
    // question set through setQuestion replaces the yes/no box.
    pages::enableRowDeletion(gCIs, [this] {
        const QString text = LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
        return m_question ? m_question(this, text) : pages::askYesNo(this, text);
    });
    connect(qCIs, &data::DataSet::beforePost, this, &CIPage::qCIsBeforePost);
    // fieldChanged fires for every field; partnerChanged itself ignores all but the two partner
    // keys.
    connect(qCIs, &data::DataSet::fieldChanged, this, &CIPage::partnerChanged);
    connect(bAddCI, &QToolButton::clicked, this, &CIPage::bAddCIClick);
    connect(modelPicker, &QPushButton::clicked, this, &CIPage::pickModel);
    connect(statusPicker, &QPushButton::clicked, this, &CIPage::pickStatus);
    connect(supplierPicker, &QPushButton::clicked, this, &CIPage::Button7Click);
    connect(ownerPicker, &QPushButton::clicked, this, &CIPage::Button8Click);
    connect(bPing, &QPushButton::clicked, this, &CIPage::bPingClick);
    connect(bReason, &QPushButton::clicked, this, &CIPage::bReasonClick);
}

bool CIPage::beforeReading()
{
    // ciStatus is read before models. A null list is skipped, and the first failure shows that
    // list's error and returns false, so the other list is not read.
    for (data::DataSet *lookup : {m_lists.ciStatus, m_lists.models}) {
        if (lookup && !readAgain(lookup)) {
            widgets::showError(this, lookup->lastError());
            return false;
        }
    }
    return true;
}

void CIPage::qCIsBeforePost()
{
    // The item is stamped with the current request whenever it differs. Example: an item last
    // stamped 40, posted while request 57 is current, gets LastIssueID 57. With no current request
    // (0) the field is left alone.
    const int issue = pages::currentIssueId(m_issues);
    if (issue != 0 && qCIs->value(QStringLiteral("LastIssueID")).toInt() != issue)
        qCIs->setValue(QStringLiteral("LastIssueID"), issue);
}

void CIPage::partnerChanged(const QString &field)
{
    QString nameField;
    // Field names are compared without case, and any other field, such as ModelID, returns here
    // without a look-up.
    if (field.compare(QLatin1String("SupplierID"), Qt::CaseInsensitive) == 0)
        nameField = QStringLiteral("Supplier");
    else if (field.compare(QLatin1String("OwnerID"), Qt::CaseInsensitive) == 0)
        nameField = QStringLiteral("owner");
    else
        return;
    // When the name cannot be read the partner stays as it was.
    QVariant name;
    QString error;
    if (!PartnerName(m_db, qCIs->value(field), &name, &error)) {
        // fail() hands the error to the list, and the name field is not touched.
        qCIs->fail(error);
        return;
    }
    qCIs->setValue(nameField, name);
}

void CIPage::bAddCIClick()
{
    const int issue = pages::currentIssueId(m_issues);
    // Without a current request, no item is added and nothing is posted.
    if (issue == 0)
        return;
    // Without doPost, pending edits of the request list are posted first and then those of qCIs;
    // && skips qCIs when the request post fails. The error shown is the request list's when it has
    // one, otherwise qCIs's. A failing doPost shows nothing here.
    if (m_actions.doPost ? !m_actions.doPost() : !(m_issues->postPendingEdit() && qCIs->postPendingEdit())) {
        if (!m_actions.doPost)
            widgets::showError(this, m_issues->lastError().isEmpty() ? qCIs->lastError() : m_issues->lastError());
        return;
    }
    QSqlQuery query(m_db);
    QString error;
    // The new item is owned by the request's main customer (CustomerID) and is tied to the request
    // id.
    if (!db::run(query, Area, QStringLiteral("addCI"),
                 {{QStringLiteral("ownerID"), m_issues->value(QStringLiteral("CustomerID"))}, {QStringLiteral("id"), issue}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    // The new CIid is read from the first column of the first result row; with no row it stays
    // invalid.
    const QVariant added = query.next() ? query.value(0) : QVariant();
    // When reload(issue) fails, the method returns and the cursor is not moved.
    if (m_actions.reloadHistory)
        m_actions.reloadHistory();
    else if (!reload(issue))
        return;
    // With no returned id, or an id not found after the reload, the cursor goes to the last row.
    if (!added.isValid() || !qCIs->locate(QStringLiteral("CIid"), added))
        qCIs->last();
}

void CIPage::pickInto(const FieldPicker &picker, const QString &field)
{
    // Nothing is picked without a picker, a current request, an open list or a current row. The
    // picker's bool result is not used here.
    if (!picker || pages::currentIssueId(m_issues) == 0 || !qCIs->isOpen() || qCIs->currentRow() < 0)
        return;
    picker(qCIs, field);
}

void CIPage::pickModel()
{
    pickInto(m_pickers.model, QStringLiteral("ModelID"));
}

void CIPage::pickStatus()
{
    pickInto(m_pickers.status, QStringLiteral("CIStatusID"));
}

void CIPage::Button7Click()
{
    pickInto(m_pickers.partner, QStringLiteral("SupplierID"));
}

void CIPage::Button8Click()
{
    // Supplier and owner share one partner picker and differ only in the key field written.
    pickInto(m_pickers.partner, QStringLiteral("OwnerID"));
}

void CIPage::bPingClick()
{
    if (!qCIs->isOpen() || qCIs->currentRow() < 0)
        return;
    // The host is trimmed. An empty host does nothing, with no message.
    const QString host = qCIs->value(QStringLiteral("HostName")).toString().trimmed();
    if (host.isEmpty())
        return;
    if (!isPingableHost(host)) {
        // The message is the BadHostName text followed directly by the host as typed.
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("BadHostName"), QString())
                                     + host);
        return;
    }
    // The window is parented to the page and shown without blocking. It runs m_pingProgram, which
    // is "ping" unless setPingProgram changed it.
    auto *window = new TfrmPing(host, this, m_pingProgram);
    TranslateForm(window);
    window->show();
    window->start();
}

void CIPage::bReasonClick()
{
    const int issue = pages::currentIssueId(m_issues);
    if (issue == 0)
        return;
    // With no open list or no current row, CIid 0 is sent to UpdProblemCI.
    const int ci = qCIs->isOpen() && qCIs->currentRow() >= 0 ? qCIs->value(QStringLiteral("CIid")).toInt() : 0;
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("UpdProblemCI"), {{QStringLiteral("id"), issue}, {QStringLiteral("CIid"), ci}},
                 &error)) {
        // On failure neither refresh nor the switch to the solution page happens.
        widgets::showError(this, error);
        return;
    }
    if (m_actions.refresh)
        m_actions.refresh();
    if (m_showSolutionPage)
        m_showSolutionPage();
}

}  // namespace vlm
