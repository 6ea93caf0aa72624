/*
 * Builds the Reports page: a grid of the report catalogue, an editor for the current catalogue row
 * (name, notes, template file name and nine flag check boxes), and a column of run-parameter
 * panels. The flags of the current row decide which panels are shown; qReportsAfterScroll applies
 * them again after a move, a post, an open, or the loss of the current row. Opening a report
 * passes the template path and the parameters as they stand to the designer. Printing first
 * reopens the settings list, then loads the template, fills the report variables and shows the
 * preview. The file dialog, the preview and the delete question are held as function members, and
 * the partner, user and category choosers come in through Choosers, where any of them may be
 * missing.
 */
#include "reportscontent.h"

#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

#include "data/dataset.h"
#include "painticons.h"
#include "partnernames.h"
#include "db/command.h"
#include "dictionaries.h"
#include "gridlayouts.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "report/designerwindow.h"
#include "report/report.h"
#include "report/templatepath.h"
#include "reportvariables.h"
#include "widgethelpers.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

namespace {

constexpr int ReportsHelpContext = 108;
const QString ReportIdField = QStringLiteral("ReportID");
const QString FileNameField = QStringLiteral("FileName");

// The flags of a catalogue row, each with the check box's caption.
struct FlagInfo {
    // The qReports column holding the flag; the constructor also makes each of these columns
    // writable.
    const char *field;
    // The object name given to the flag's check box.
    const char *box;
    const char *caption;
};
// The constructor pairs this table, by index, with its array of check-box members. An entry added
// here needs a member in the same position there. The flag grid places the boxes three to a row,
// in this order.
const FlagInfo Flags[] = {
    {"fIssue", "cbRequestID", "ID запроса"},
    {"fUser", "cbResponsible", "Ответственный"},
    {"fCategory", "cbCategory", "Категория запроса"},
    {"fRequestType", "cbRequestType", "Тип запроса"},
    {"fContractor", "cbPartner", "Контрагент"},
    {"fPeriod", "cbPeriod", "Период"},
    {"fTOP", "cbTop", "TOP N записей"},
    {"fProblem", "cbProblemID", "ID проблемы"},
    {"fCIID", "cbCIID", "ID конф.единицы"},
};

// The registry's factory: the lists are empty DataSets reparented to the page, and Choosers is
// empty, so the three picker buttons do nothing.
QWidget *registeredReports()
{
    // The page is handed lists it does not own; here they go with it.
    auto *settings = new data::DataSet;
    auto *users = new data::DataSet;
    auto *customers = new data::DataSet;
    auto *types = new data::DataSet;
    auto *categories = new data::DataSet;
    auto *content = new ReportsContent(QSqlDatabase(), settings, users, customers, types, categories, {});
    for (data::DataSet *list : {settings, users, customers, types, categories})
        list->setParent(content);
    return content;
}

// Reads the key from the Messages section of LanguageIni. The key itself is the default, so a
// missing entry shows the key's own text.
QString message(const char *key)
{
    return LanguageIni().ReadString(QStringLiteral("Messages"), QLatin1String(key), QLatin1String(key));
}

// A number box without limits.
QSpinBox *numberBox(QWidget *parent, const char *name, int value)
{
    auto *box = named(new QSpinBox(parent), name);
    // Without this, QSpinBox keeps values to its default range of 0 to 99, which would clamp ids
    // and the TOP count.
    box->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    box->setValue(value);
    return box;
}

QDateEdit *dateBox(QWidget *parent, const char *name)
{
    // The date is set to today when the page is built; setDefaults can move it later.
    auto *box = named(new QDateEdit(QDate::currentDate(), parent), name);
    box->setCalendarPopup(true);
    return box;
}

QPushButton *chooserButton(QWidget *parent, const char *name)
{
    auto *button = named(new QPushButton(QStringLiteral("..."), parent), name);
    // The same width rule as statusPicker on the Problems page: four dots plus 12 pixels.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 12);
    return button;
}

// A parameter panel: its widgets in one row.
QWidget *panel(QWidget *parent, const char *name, const QList<QWidget *> &widgets, int stretchOf = -1)
{
    // Each widget is moved into the new panel. The widget at index stretchOf gets stretch 1; with
    // -1, a trailing stretch keeps the widgets packed to the left instead. For example, pUsers
    // passes 1, so its combo box takes the spare width.
    auto *result = named(new QWidget(parent), name);
    auto *row = new QHBoxLayout(result);
    row->setContentsMargins(0, 2, 0, 2);
    for (int i = 0; i < widgets.size(); ++i) {
        widgets.at(i)->setParent(result);
        row->addWidget(widgets.at(i), i == stretchOf ? 1 : 0);
    }
    if (stretchOf < 0)
        row->addStretch(1);
    return result;
}

// Puts partner `id` into the contractor box with its name, read by its
// key: the partner list is read only when the box is dropped down.
void setContractor(widgets::DbLookupComboBox *box, const QSqlDatabase &db, const QVariant &id)
{
    QVariant name;
    QString error;
    // A failed name lookup is reported, but the id is still set. If name was left invalid, the box
    // shows an empty text.
    if (!PartnerName(db, id, &name, &error))
        widgets::showError(box, error);
    box->setKeyValue(id, name.toString());
}

}  // namespace

// Registers the factory above for ReportsContent.
VLM_REGISTER_WINDOW(ReportsContent, registeredReports());

QString ReportsContent::gridKey()
{
    return QStringLiteral("Reports");
}

ReportsContent::ReportsContent(const QSqlDatabase &db, data::DataSet *settings, data::DataSet *users,
                               data::DataSet *customers, data::DataSet *types, data::DataSet *categories,
                               Choosers choosers, QWidget *parent)
    : QWidget(parent), m_db(db), m_settings(settings), m_choosers(std::move(choosers))
{
    setObjectName(QStringLiteral("ReportsContent"));
    setHelpContext(this, ReportsHelpContext);

    // The default file chooser. It shows every file and returns an empty string on cancel, which
    // Button16Click treats as no choice.
    chooseFile = [](QWidget *owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), QStringLiteral("*.*"));
    };
    // The default preview returns the report's own result. bPrintReportClick shows an error only
    // when that result is false and an error was recorded.
    showPreview = [](report::Report &report, QWidget *owner) { return report.preview(owner); };
    confirmDelete = askDeleteQuestion;

    qReports = named(new data::DataSet(this), "qReports");
    qReports->setDatabase(db);
    // The rows come from the "qReports" statement of the client group. Writes go to tReports,
    // keyed by ReportID, and only to the columns listed on the next lines.
    qReports->setStatement(QStringLiteral("client"), QStringLiteral("qReports"));
    qReports->setBaseTable(QStringLiteral("tReports"), ReportIdField);
    QStringList writable{QStringLiteral("ReportName"), QStringLiteral("Notes"), FileNameField};
    for (const FlagInfo &flag : Flags)
        writable << QLatin1String(flag.field);
    qReports->setWritableColumns(writable);

    bAddReport = pictureButton(this, "bAddReport", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDelReport = pictureButton(this, "bDelReport", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    auto *ReportsNavigator = named(new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post |
                                                                 widgets::NavigatorBar::Cancel),
                             "ReportsNavigator");
    ReportsNavigator->setDataSet(qReports);
    bReportsRefresh = pictureButton(this, "bReportsRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    bOpenReport = pictureButton(this, "bOpenReport", QStringLiteral("Открыть отчет в редакторе"),
                                QStyle::SP_FileDialogContentsView);
    // The custom icon replaces the standard one given to pictureButton.
    bOpenReport->setIcon(pencilIcon());
    bPrintReport = pictureButton(this, "bPrintReport", QStringLiteral("Печать"), QStyle::SP_DialogSaveButton);
    bPrintReport->setIcon(printerIcon());

    gReports = named(new widgets::DataGrid(this), "gReports");
    gReports->setColumns({
        widgets::GridColumn(ReportIdField, 60),
        widgets::GridColumn(QStringLiteral("ReportName"), 250),
        widgets::GridColumn(FileNameField, 200),
        widgets::GridColumn(QStringLiteral("Notes"), 300),
    });
    // Unlike the Problems grid, this grid has a filter row and no footer.
    gReports->setFilterRowVisible(true);
    gReports->setFooterVisible(false);
    gReports->setDataSet(qReports);

    auto *lReportID = named(new QLabel(QStringLiteral("ID отчета"), this), "lReportID");
    auto *reportIdEdit = named(new widgets::DbLineEdit(this), "DBEdit18");
    reportIdEdit->setReadOnly(true);
    reportIdEdit->setField(qReports, ReportIdField);
    auto *lReportName = named(new QLabel(QStringLiteral("Наименование отчета"), this), "lReportName");
    auto *reportNameEdit = named(new widgets::DbLineEdit(this), "DBEdit19");
    reportNameEdit->setField(qReports, QStringLiteral("ReportName"));
    auto *lReportNotes = named(new QLabel(QStringLiteral("Описание"), this), "lReportNotes");
    auto *reportNotesEdit = named(new widgets::DbLineEdit(this), "DBEdit20");
    reportNotesEdit->setField(qReports, QStringLiteral("Notes"));
    auto *lFileName = named(new QLabel(QStringLiteral("Имя файла"), this), "lFileName");
    auto *fileNameEdit = named(new widgets::DbLineEdit(this), "DBEdit21");
    fileNameEdit->setField(qReports, FileNameField);
    fileChooser = chooserButton(this, "Button16");

    auto *lReportFlags = named(new QLabel(QStringLiteral("Параметры отчета"), this), "lReportFlags");
    // Pointers to the members, in the order of Flags, so the loop below can assign each member the
    // box it builds.
    widgets::DbCheckBox **boxes[] = {&cbRequestID, &cbResponsible, &cbCategory, &cbRequestType, &cbPartner,
                                     &cbPeriod,    &cbTop,         &cbProblemID, &cbCIID};
    for (size_t i = 0; i < std::size(Flags); ++i) {
        auto *box = named(new widgets::DbCheckBox(this), Flags[i].box);
        box->setText(QString::fromUtf8(Flags[i].caption));
        box->setField(qReports, QLatin1String(Flags[i].field));
        *boxes[i] = box;
    }

    // Run parameters.
    auto *lParameters = boldLabel(this, "lParameters", QStringLiteral("Параметры выполнения отчета"));
    auto *lReportStartDate = named(new QLabel(QStringLiteral("Начальная дата"), this), "lReportStartDate");
    StartDate = dateBox(this, "StartDate");
    auto *lReportEndDate = named(new QLabel(QStringLiteral("Конечная дата"), this), "lReportEndDate");
    EndDate = dateBox(this, "EndDate");
    pPeriod = panel(this, "pPeriod", {lReportStartDate, StartDate, lReportEndDate, EndDate});

    auto *lTopFirst = named(new QLabel(QStringLiteral("Первые"), this), "lTopFirst");
    // Starts at 100 records; the range of numberBox lets any int through.
    eReportTOP = numberBox(this, "eReportTOP", 100);
    auto *lTopRecords = named(new QLabel(QStringLiteral("записей"), this), "lTopRecords");
    pTop = panel(this, "pTop", {lTopFirst, eReportTOP, lTopRecords});

    auto *lReportUsers = named(new QLabel(QStringLiteral("Ответственный"), this), "lReportUsers");
    cbReportUsers = named(new widgets::DbLookupComboBox(this), "cbReportUsers");
    cbReportUsers->setListSource(users, QStringLiteral("UserID"), QStringLiteral("UserName"));
    userPicker = chooserButton(this, "Button18");
    // Index 1 is the combo box, which takes the spare width; the same holds for the other chooser
    // panels.
    pUsers = panel(this, "pUsers", {lReportUsers, cbReportUsers, userPicker}, 1);

    lReportContractors = named(new QLabel(QStringLiteral("Контрагент"), this), "lReportContractors");
    cbReportContractors = named(new widgets::DbLookupComboBox(this), "cbReportContractors");
    cbReportContractors->setListSource(customers, QStringLiteral("CustomerID"), QStringLiteral("CustomerName"));
    contractorPicker = chooserButton(this, "Button17");
    pContractor = panel(this, "pContractor", {lReportContractors, cbReportContractors, contractorPicker}, 1);

    lReportTypes = named(new QLabel(QStringLiteral("Тип запроса"), this), "lReportTypes");
    cbReportTypes = named(new widgets::DbLookupComboBox(this), "cbReportTypes");
    cbReportTypes->setListSource(types, QStringLiteral("TypeID"), QStringLiteral("TypeName"));
    // The request type has no chooser button, so this panel has only a label and a combo box.
    pRequestType = panel(this, "pRequestType", {lReportTypes, cbReportTypes}, 1);

    lReportCategories = named(new QLabel(QStringLiteral("Категория запроса"), this), "lReportCategories");
    cbReportCategories = named(new widgets::DbLookupComboBox(this), "cbReportCategories");
    cbReportCategories->setListSource(categories, QStringLiteral("CategoryID"), QStringLiteral("CategoryName"));
    categoryPicker = chooserButton(this, "Button19");
    pCategory = panel(this, "pCategory", {lReportCategories, cbReportCategories, categoryPicker}, 1);

    auto *lReportIssueID = named(new QLabel(QStringLiteral("ID запроса"), this), "lReportIssueID");
    // The id boxes start at 0.
    eReportIssueID = numberBox(this, "eReportIssueID", 0);
    pIssue = panel(this, "pIssue", {lReportIssueID, eReportIssueID});

    auto *lReportProblemID = named(new QLabel(QStringLiteral("ID проблемы"), this), "lReportProblemID");
    eReportProblemID = numberBox(this, "eReportProblemID", 0);
    pProblem = panel(this, "pProblem", {lReportProblemID, eReportProblemID});

    auto *lReportCIID = named(new QLabel(QStringLiteral("ID конф.единицы"), this), "lReportCIID");
    eReportCIID = numberBox(this, "eReportCIID", 0);
    pCI = panel(this, "pCI", {lReportCIID, eReportCIID});

    // Layout: tools, the grid, the row's fields and flags on the left, the
    // run parameters on the right; hidden panels close up.
    auto *tools = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{bAddReport, bDelReport, ReportsNavigator, bReportsRefresh,
                                                       bOpenReport, bPrintReport})
        tools->addWidget(w);
    tools->addStretch(1);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(fileNameEdit, 1);
    fileRow->addWidget(fileChooser);
    auto *fields = new QGridLayout;
    fields->addWidget(lReportID, 0, 0);
    fields->addWidget(reportIdEdit, 0, 1);
    fields->addWidget(lReportName, 1, 0);
    fields->addWidget(reportNameEdit, 1, 1);
    fields->addWidget(lReportNotes, 2, 0);
    fields->addWidget(reportNotesEdit, 2, 1);
    fields->addWidget(lFileName, 3, 0);
    fields->addLayout(fileRow, 3, 1);
    fields->addWidget(lReportFlags, 4, 0, 1, 2);
    auto *flagGrid = new QGridLayout;
    // Three boxes per row: index 4 (cbPartner), for example, lands at row 4/3 = 1, column 4%3 = 1.
    for (size_t i = 0; i < std::size(boxes); ++i)
        flagGrid->addWidget(*boxes[i], int(i) / 3, int(i) % 3);
    fields->addLayout(flagGrid, 5, 0, 1, 2);
    fields->setColumnStretch(1, 1);

    auto *parameters = new QVBoxLayout;
    parameters->addWidget(lParameters);
    // The order in which the panels appear, top to bottom; a hidden panel takes no space.
    for (QWidget *w : {pPeriod, pTop, pUsers, pContractor, pRequestType, pCategory, pIssue, pProblem, pCI})
        parameters->addWidget(w);
    parameters->addStretch(1);

    auto *lower = new QHBoxLayout;
    // Equal stretch gives the row editor and the parameter column the same width.
    lower->addLayout(fields, 1);
    lower->addLayout(parameters, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(gReports, 1);
    layout->addLayout(lower);

    connect(bReportsRefresh, &QToolButton::clicked, this, &ReportsContent::bReportsRefreshClick);
    connect(bAddReport, &QToolButton::clicked, this, &ReportsContent::bAddReportClick);
    connect(bDelReport, &QToolButton::clicked, this, &ReportsContent::bDelReportClick);
    connect(bOpenReport, &QToolButton::clicked, this, &ReportsContent::bOpenReportClick);
    connect(bPrintReport, &QToolButton::clicked, this, &ReportsContent::bPrintReportClick);
    connect(fileChooser, &QPushButton::clicked, this, &ReportsContent::Button16Click);
    connect(contractorPicker, &QPushButton::clicked, this, &ReportsContent::Button17Click);
    connect(userPicker, &QPushButton::clicked, this, &ReportsContent::Button18Click);
    connect(categoryPicker, &QPushButton::clicked, this, &ReportsContent::Button19Click);
    // The panels follow the current row: after a move, after a save, and
    // when the list was read or closed (an empty list moves nowhere).
    connect(qReports, &data::DataSet::afterScroll, this, &ReportsContent::qReportsAfterScroll);
    connect(qReports, &data::DataSet::afterPost, this, &ReportsContent::qReportsAfterScroll);
    connect(qReports, &data::DataSet::afterOpen, this, &ReportsContent::qReportsAfterScroll);
    connect(qReports, &data::DataSet::currentRowChanged, this, [this](int row) {
        if (row < 0)
            qReportsAfterScroll();
    });
    // Called once at once: the list is not open yet, so flagSet returns false and every panel
    // starts hidden.
    qReportsAfterScroll();
}

// The grid lets go of the list before the list goes.
ReportsContent::~ReportsContent()
{
    gReports->setDataSet(nullptr);
}

// Both dates go to `today`, and the user key to 0. The contractor goes through setContractor so
// its name is read from the server. The type and category keys are set to 1.
void ReportsContent::setDefaults(const QDate &today)
{
    StartDate->setDate(today);
    EndDate->setDate(today);
    cbReportUsers->setKeyValue(0);
    setContractor(cbReportContractors, m_db, 0);
    cbReportTypes->setKeyValue(1);
    cbReportCategories->setKeyValue(1);
}

// Only a value that converts to exactly 1 counts as set; a null, 0 or 2 all give false.
bool ReportsContent::flagSet(const char *field) const
{
    // A flag without a value (a new row) is not set.
    if (!qReports->isOpen() || qReports->currentRow() < 0)
        return false;
    return qReports->value(QLatin1String(field)).toInt() == 1;
}

void ReportsContent::qReportsAfterScroll()
{
    pPeriod->setVisible(flagSet("fPeriod"));
    pTop->setVisible(flagSet("fTOP"));
    pUsers->setVisible(flagSet("fUser"));
    pContractor->setVisible(flagSet("fContractor"));
    pRequestType->setVisible(flagSet("fRequestType"));
    pCategory->setVisible(flagSet("fCategory"));
    pIssue->setVisible(flagSet("fIssue"));
    pProblem->setVisible(flagSet("fProblem"));
    pCI->setVisible(flagSet("fCIID"));
}

void ReportsContent::bReportsRefreshClick()
{
    PostNreload(gReports);
}

void ReportsContent::activate()
{
    bReportsRefreshClick();
}

void ReportsContent::bAddReportClick()
{
    QString error;
    // The statement takes no parameters. After it, the list is only refreshed; the new row is not
    // searched for, unlike on the Problems page.
    if (!db::run(m_db, QStringLiteral("client"), QStringLiteral("addReport"), {}, &error)) {
        widgets::showError(this, error);
        return;
    }
    bReportsRefreshClick();
}

void ReportsContent::bDelReportClick()
{
    // With no current row there is nothing to delete, and the question is not asked.
    if (!qReports->isOpen() || qReports->currentRow() < 0)
        return;
    // Without an entry the question is empty.
    const QString question = LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
    if (!confirmDelete(this, question))
        return;
    // An invalid id marks a row not stored yet.
    const QVariant id = qReports->value(ReportIdField);
    if (!id.isValid()) {
        // A row not stored yet has nothing on the server to delete.
        qReports->cancel();
        return;
    }
    QString error;
    // The server row is deleted by its id, passed as the "id" parameter.
    if (!db::run(m_db, QStringLiteral("client"), QStringLiteral("delReport"), {{QStringLiteral("id"), id}}, &error)) {
        widgets::showError(this, error);
        return;
    }
    // The deleted row's pending edit goes with it.
    if (qReports->state() != data::DataSet::State::Browse)
        qReports->cancel();
    bReportsRefreshClick();
}

void ReportsContent::Button16Click()
{
    if (!qReports->isOpen() || qReports->currentRow() < 0)
        return;
    const QString chosen = chooseFile(this);
    if (chosen.isEmpty())
        return;
    // Only the name is kept: the template is looked up in the reports folder.
    if (!qReports->setValue(FileNameField, QFileInfo(chosen).fileName()))
        widgets::showError(this, qReports->lastError());
}

// With no current row, the error is the NoReport message and the path is empty. Otherwise
// report::templatePath joins the row's file name with the folder and fills *error on failure.
QString ReportsContent::templatePathOf(const QString &reportsFolder, QString *error) const
{
    if (!qReports->isOpen() || qReports->currentRow() < 0) {
        *error = message("NoReport");
        return QString();
    }
    return report::templatePath(reportsFolder, qReports->value(FileNameField).toString(), error);
}

bool ReportsContent::setVariables(report::Report &report, bool requireKeys)
{
    // For a print the three boxes must name a row; the operator may be
    // left out.
    const std::pair<widgets::DbLookupComboBox *, QLabel *> required[] = {
        {cbReportContractors, lReportContractors}, {cbReportTypes, lReportTypes}, {cbReportCategories, lReportCategories}};
    // When requireKeys is false (the designer), no key is checked. Otherwise the first box without
    // a key stops the run, with the ReportParameterEmpty message followed by its label's text.
    for (const auto &[box, label] : required) {
        if (requireKeys && !box->hasKey()) {
            widgets::showError(this, message("ReportParameterEmpty") + QLatin1Char(' ') + label->text());
            return false;
        }
    }
    // Ten variables, taken as the panels hold them, whether or not a panel is shown for the
    // current row's flags.
    const std::pair<const char *, QVariant> values[] = {
        {"userid", cbReportUsers->keyValue()},
        {"startdate", StartDate->date()},
        {"enddate", EndDate->date()},
        {"issueid", eReportIssueID->value()},
        {"top", eReportTOP->value()},
        {"problemid", eReportProblemID->value()},
        {"CIid", eReportCIID->value()},
        {"Contractorid", cbReportContractors->keyValue()},
        {"Requesttypeid", cbReportTypes->keyValue()},
        {"Categoryid", cbReportCategories->keyValue()},
    };
    // The first variable the report rejects stops the run, and the report's error is shown.
    for (const auto &[name, value] : values) {
        if (!report.setVariable(QLatin1String(name), value)) {
            widgets::showError(this, report.error().text());
            return false;
        }
    }
    return true;
}

QString ReportsContent::currentTemplatePath()
{
    QString error;
    // The folder comes from the current settings row. An empty path means an error, and it is
    // shown here, so callers only check for empty.
    const QString path = templatePathOf(m_settings->value(QStringLiteral("ReportsPath")).toString(), &error);
    if (path.isEmpty())
        widgets::showError(this, error);
    return path;
}

bool ReportsContent::prepareRun(report::Report &report, bool requireKeys)
{
    if (!setVariables(report, requireKeys))
        return false;
    // The connection is set only after every variable was accepted.
    report.setConnection(m_db);
    return true;
}

void ReportsContent::bOpenReportClick()
{
    // The folder as the settings row holds it now; the designer starts a
    // new template when the file is not there yet. Its preview runs with
    // the parameters as they stand.
    const QString path = currentTemplatePath();
    report::Report report(reportVariables());
    // The designer gets requireKeys false, so empty contractor, type or category boxes do not
    // block it.
    if (path.isEmpty() || !prepareRun(report, false))
        return;
    report::DesignerWindow designer(report, path, this);
    designer.exec();
}

void ReportsContent::bPrintReportClick()
{
    // The settings list is read again so the print uses the folder as it stands now; the designer
    // path does not do this.
    if (!m_settings->reopen()) {
        widgets::showError(this, m_settings->lastError());
        return;
    }
    const QString path = currentTemplatePath();
    if (path.isEmpty())
        return;
    // A missing or faulty template says so, with the fault's line.
    report::Report report(reportVariables());
    if (!report.load(path)) {
        widgets::showError(this, report.error().text());
        return;
    }
    if (!prepareRun(report, true))
        return;
    // A false result with no error recorded shows nothing.
    if (!showPreview(report, this) && !report.error().isNull())
        widgets::showError(this, report.error().text());
}

void ReportsContent::Button17Click()
{
    // With no partner chooser supplied (as with the registry's factory), the button does nothing.
    if (!m_choosers.partner)
        return;
    // An empty optional leaves the box as it was; a chosen id also has its name read through
    // setContractor.
    if (const std::optional<int> id = m_choosers.partner())
        setContractor(cbReportContractors, m_db, *id);
}

void ReportsContent::Button18Click()
{
    if (!m_choosers.user)
        return;
    // An empty optional leaves the user box unchanged.
    if (const std::optional<int> id = m_choosers.user())
        cbReportUsers->setKeyValue(*id);
}

void ReportsContent::Button19Click()
{
    if (!m_choosers.category)
        return;
    // An empty optional leaves the category box unchanged.
    if (const std::optional<int> id = m_choosers.category())
        cbReportCategories->setKeyValue(*id);
}

}  // namespace vlm
