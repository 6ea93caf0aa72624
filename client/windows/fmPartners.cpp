// The partners window: partners, their contacts and group memberships,
// and the partner chooser.
#include "fmPartners.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "db/command.h"
#include "ini/inifile.h"
#include "listdefinitions.h"
#include "pubprocs.h"
#include "widgets/named.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

VLM_REGISTER_WINDOW(TfrmPartners, new TfrmPartners(QSqlDatabase(), nullptr, nullptr, {}));

namespace {

const QString Area = QStringLiteral("client");

using widgets::named;

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setTextFormat(Qt::PlainText);
    return l;
}

widgets::GridColumn column(const char *field, int width, bool checkBox = false)
{
    widgets::GridColumn c(QLatin1String(field), width);
    c.checkBox = checkBox;
    return c;
}

}  // namespace

TfrmPartners::TfrmPartners(const QSqlDatabase &db, data::DataSet *slaList, data::DataSet *communications,
                           Choosers choosers, QWidget *parent)
    : ChooserDialog(parent), m_db(db), m_choosers(std::move(choosers))
{
    // The partners, read a page at a time in the statement's order (by
    // name, ties by id); the window holds the pages shown and those next
    // to them, never the whole table.
    m_customers = createList(this, db, QStringLiteral("qCustomers"));
    m_customers->setPaging(PartnerPageRows, {{QStringLiteral("CustomerName"), true}});
    m_ownLists << m_customers;

    // Without lists (a check of the window's texts) it works on empty
    // ones of its own.
    if (!slaList)
        m_ownLists << (slaList = named(new data::DataSet(this), "qSLA"));
    if (!communications)
        m_ownLists << (communications = named(new data::DataSet(this), "qCommunications"));

    qContacts = named(new data::DataSet(this), "qContacts");
    qContacts->setDatabase(db);
    qContacts->setStatement(Area, QStringLiteral("qContacts"));
    qContacts->setParameter(QStringLiteral("id"), 0);
    qContacts->setBaseTable(QStringLiteral("tCustomerContacts"), QStringLiteral("ContactID"));
    qContacts->setWritableColumns(
        {QStringLiteral("CustomerID"), QStringLiteral("CommunicationID"), QStringLiteral("Value"), QStringLiteral("SendEmail")});
    qContacts->addLookupField(QStringLiteral("CommunicationName"), QStringLiteral("CommunicationID"), communications,
                              QStringLiteral("CommunicationID"), QStringLiteral("CommunicationName"));

    // Memberships are changed by statements, never through this list.
    qGroups = named(new data::DataSet(this), "qGroups");
    qGroups->setDatabase(db);
    qGroups->setStatement(Area, QStringLiteral("qGroups"));
    qGroups->setParameter(QStringLiteral("id"), 0);
    m_ownLists << qContacts << qGroups;

    buildWindow();
    cbSLA->setListSource(slaList, QStringLiteral("SLAid"), QStringLiteral("SLAname"));

    connect(m_customers, &data::DataSet::afterScroll, this, &TfrmPartners::qCustomersAfterScroll);
    // A new partner has its id once posted: its details are read for it.
    connect(m_customers, &data::DataSet::afterPost, this, [this] {
        if (qContacts->parameter(QStringLiteral("id")).toInt() != currentPartnerId().value_or(0))
            qCustomersAfterScroll();
    });
    connect(qContacts, &data::DataSet::afterInsert, this, &TfrmPartners::qContactsAfterInsert);

    connect(bAdd, &QToolButton::clicked, this, &TfrmPartners::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TfrmPartners::bDelClick);
    connect(bRefresh, &QToolButton::clicked, this, &TfrmPartners::bRefreshClick);
    connect(bAddContact, &QToolButton::clicked, this, &TfrmPartners::bAddContactClick);
    connect(bDelContact, &QToolButton::clicked, this, &TfrmPartners::bDelContactClick);
    connect(slaPicker, &QPushButton::clicked, this, &TfrmPartners::pickSla);
    connect(bAddGroup, &QToolButton::clicked, this, &TfrmPartners::bAddGroupClick);
    connect(bDelGroup, &QToolButton::clicked, this, &TfrmPartners::bDelGroupClick);
    // The window closes after the handler, whatever the handler met.
    connect(bSelect, &QPushButton::clicked, this, [this] {
        bSelectClick();
        accept();
    });
    connect(bClose, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

TfrmPartners::~TfrmPartners()
{
    // The lists go before the grids and controls that show them.
    qDeleteAll(m_ownLists);
}

void TfrmPartners::buildWindow()
{
    setObjectName(QStringLiteral("frmPartners"));
    setWindowTitle(QStringLiteral("Partners"));
    resize(399, 510);

    splitter = named(new QSplitter(Qt::Vertical, this), "Splitter1");
    splitter->setChildrenCollapsible(false);
    partnerPanel = named(new QWidget(splitter), "Panel1");
    detailPanel = named(new QWidget(splitter), "Panel2");
    // Each panel keeps the height its controls need (more than 10
    // pixels), so that dragging the splitter never lays them over each
    // other.
    splitter->addWidget(partnerPanel);
    splitter->addWidget(detailPanel);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 280});

    // The partner list.
    bAdd = speedButton(partnerPanel, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDel = speedButton(partnerPanel, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    partnerNavigator = named(new widgets::NavigatorBar(partnerPanel, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                               | widgets::NavigatorBar::Cancel),
                         "DBNavigator1");
    bRefresh = speedButton(partnerPanel, "bRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    EditGrid = named(new widgets::DataGrid(partnerPanel), "EditGrid");
    EditGrid->setColumns({column("CustomerID", 60), column("CustomerName", 170), column("Notes", 240),
                          column("Active", 45, true)});
    EditGrid->setTitleFit(widgets::TitleFit::Wrap);
    EditGrid->setFilterRowVisible(true);
    EditGrid->setDataSet(m_customers);
    partnerNavigator->setDataSet(m_customers);
    auto *tools = new QHBoxLayout;
    tools->addWidget(bAdd);
    tools->addWidget(bDel);
    tools->addWidget(partnerNavigator);
    tools->addWidget(bRefresh);
    tools->addStretch(1);
    auto *upper = new QVBoxLayout(partnerPanel);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->addLayout(tools);
    upper->addWidget(EditGrid, 1);

    detailPages = named(new QTabWidget(detailPanel), "PageControl1");

    // The partner's own data.
    MainPage = named(new QWidget(detailPages), "MainPage");
    detailPages->addTab(MainPage, QStringLiteral("Главная"));
    lName = label(MainPage, "lName", QStringLiteral("Наименование"));
    nameEdit = named(new widgets::DbLineEdit(MainPage), "DBEdit1");
    nameEdit->setField(m_customers, QStringLiteral("CustomerName"));
    cbActive = named(new widgets::DbCheckBox(MainPage), "cbActive");
    cbActive->setText(QStringLiteral("Активен"));
    cbActive->setField(m_customers, QStringLiteral("Active"));
    slaLabel = label(MainPage, "Label2", QStringLiteral("SLA"));
    cbSLA = named(new widgets::DbLookupComboBox(MainPage), "cbSLA");
    cbSLA->setField(m_customers, QStringLiteral("SLAid"));
    slaPicker = named(new QPushButton(QStringLiteral("..."), MainPage), "Button14");
    slaPicker->setAutoDefault(false);
    slaPicker->setMaximumWidth(28);
    lNotes = label(MainPage, "lNotes", QStringLiteral("Описание"));
    noteLabel = label(MainPage, "Label1", QStringLiteral("Примечание"));
    notesMemo = named(new widgets::DbMemo(MainPage), "DBMemo1");
    notesMemo->setField(m_customers, QStringLiteral("Notes"));
    notesMemo->setMaxLength(200);
    auto *main = new QGridLayout(MainPage);
    main->addWidget(lName, 0, 0);
    main->addWidget(nameEdit, 0, 1, 1, 2);
    main->addWidget(cbActive, 1, 1, 1, 2);
    main->addWidget(slaLabel, 2, 0);
    main->addWidget(cbSLA, 2, 1);
    main->addWidget(slaPicker, 2, 2);
    // Both captions of the memo, one below the other beside it.
    auto *notesCaptions = new QVBoxLayout;
    notesCaptions->addWidget(lNotes);
    notesCaptions->addWidget(noteLabel);
    notesCaptions->addStretch(1);
    main->addLayout(notesCaptions, 3, 0);
    main->addWidget(notesMemo, 3, 1, 1, 2);
    main->setColumnStretch(1, 1);
    main->setRowStretch(3, 1);

    // Contacts.
    pContacts = named(new QWidget(detailPages), "pContacts");
    detailPages->addTab(pContacts, QStringLiteral("Контакты"));
    bAddContact = speedButton(pContacts, "bAddContact", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDelContact = speedButton(pContacts, "bDelContact", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    contactNavigator = named(new widgets::NavigatorBar(pContacts, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                                  | widgets::NavigatorBar::Cancel),
                         "DBNavigator2");
    contactNavigator->setDataSet(qContacts);
    gContacts = named(new widgets::DataGrid(pContacts), "gContacts");
    widgets::GridColumn kind = column("CommunicationName", 88);
    kind.sortable = false;
    gContacts->setColumns({kind, column("Value", 171), column("SendEmail", 76, true)});
    gContacts->setTitleFit(widgets::TitleFit::Wrap);
    gContacts->setFilterRowVisible(true);
    gContacts->setDataSet(qContacts);
    auto *contactTools = new QHBoxLayout;
    contactTools->addWidget(bAddContact);
    contactTools->addWidget(bDelContact);
    contactTools->addWidget(contactNavigator);
    contactTools->addStretch(1);
    auto *contacts = new QVBoxLayout(pContacts);
    contacts->addLayout(contactTools);
    contacts->addWidget(gContacts, 1);

    // Group memberships.
    pGroups = named(new QWidget(detailPages), "pGroups");
    detailPages->addTab(pGroups, QStringLiteral("Участие в группах"));
    bAddGroup = speedButton(pGroups, "bAddGroup", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDelGroup = speedButton(pGroups, "bDelGroup", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    gGroups = named(new widgets::DataGrid(pGroups), "gGroups");
    gGroups->setColumns({column("PartnerGroupName", 344)});
    gGroups->setTitleFit(widgets::TitleFit::Wrap);
    gGroups->setFilterRowVisible(true);
    gGroups->setReadOnly(true);
    gGroups->setDataSet(qGroups);
    auto *groupTools = new QHBoxLayout;
    groupTools->addWidget(bAddGroup);
    groupTools->addWidget(bDelGroup);
    groupTools->addStretch(1);
    auto *groups = new QVBoxLayout(pGroups);
    groups->addLayout(groupTools);
    groups->addWidget(gGroups, 1);

    detailPages->setCurrentIndex(0);

    bSelect = closingButton(detailPanel, "bSelect", QStringLiteral("Выбрать"));
    bSelect->setVisible(false);
    bClose = closingButton(detailPanel, "bClose", QStringLiteral("Закрыть"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bSelect);
    buttons->addStretch(1);
    buttons->addWidget(bClose);
    auto *lower = new QVBoxLayout(detailPanel);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->addWidget(detailPages, 1);
    lower->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
}

void TfrmPartners::FormCreate()
{
    TranslateForm(this);
    LoadFieldCaptions(EditGrid);
    LoadFieldCaptions(gContacts);
    LoadFieldCaptions(gGroups);
    EditGrid->optimizeColumnWidths();
    DetailsLocked = 1;
}

// --- modes -------------------------------------------------------------------------

void TfrmPartners::ShowPartners()
{
    Tag = 0;
    bSelect->setVisible(false);
    if (!openPartners())
        return;
    showModal();
}

std::optional<int> TfrmPartners::SelectPartners()
{
    Tag = 0;
    bSelect->setVisible(true);
    m_selected.reset();
    if (!openPartners())
        return std::nullopt;
    showModal();
    return m_selected;
}

bool TfrmPartners::EditPartners(data::DataSet *target, const QString &targetField)
{
    Tag = 1;
    m_written = false;
    if (!target)
        return false;
    // A partner that the list does not show leaves it where it stood.
    const QVariant wanted = target->isOpen() && target->currentRow() >= 0 ? target->value(targetField) : QVariant();
    if (!openPartners(wanted))
        return false;
    bSelect->setVisible(true);
    m_targetDataSet = target;
    m_targetField = targetField;
    showModal();
    return m_written;
}

bool TfrmPartners::openPartners(const QVariant &wanted)
{
    // A change that the server refused when the window closed is kept for
    // the operator to mend: the list is not read anew over it.
    const bool pending = m_customers->isOpen() && m_customers->state() != data::DataSet::State::Browse;
    const std::optional<int> stoodOn = currentPartnerId();
    if (!pending) {
        // Partners that others (the mail gateway among them) added, changed
        // or removed since the last opening show as they are now.
        m_customers->close();
        if (!m_customers->open()) {
            widgets::showError(this, m_customers->lastError());
            return false;
        }
    }
    if (wanted.isValid() && locatePartner(wanted))
        return true;
    if (!pending && stoodOn)
        locatePartner(*stoodOn);
    return true;
}

bool TfrmPartners::locatePartner(const QVariant &id)
{
    // The server finds it among all partners, also beyond the pages read.
    const QString key = QStringLiteral("CustomerID");
    if (m_customers->isEmpty())
        return false;
    if (m_customers->value(key).toInt() == id.toInt())
        return true;
    if (m_customers->locate(key, id))
        return true;
    if (!m_customers->lastError().isEmpty())
        widgets::showError(this, m_customers->lastError());
    return false;
}

std::optional<int> TfrmPartners::currentPartnerId() const
{
    return storedRowId(m_customers, QStringLiteral("CustomerID"));
}

std::optional<int> TfrmPartners::storedPartnerOrSay()
{
    const std::optional<int> id = currentPartnerId();
    if (!id && m_customers->isOpen() && m_customers->currentRow() >= 0)
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("PostPartnerFirst"),
                                                          QStringLiteral("PostPartnerFirst")));
    return id;
}

// --- window events -------------------------------------------------------------------

void TfrmPartners::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormActivate();
}

void TfrmPartners::FormActivate()
{
    // Shown other than through its modes: the partners are read now.
    if (!m_customers->isOpen() && !m_customers->open())
        widgets::showError(this, m_customers->lastError());
    DetailsLocked = 0;
    qCustomersAfterScroll();
}

void TfrmPartners::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TfrmPartners::FormClose()
{
    // Changed stored rows are posted; new rows only when the operator
    // posts them or leaves them.
    if (m_customers->state() == data::DataSet::State::Edit && !m_customers->post())
        widgets::showError(this, m_customers->lastError());
    if (qContacts->state() == data::DataSet::State::Edit && !qContacts->post())
        widgets::showError(this, qContacts->lastError());
    // Clearing the filter moves the partner list, and a move would post a
    // new partner: it is dropped first.
    if (m_customers->state() == data::DataSet::State::Insert)
        m_customers->cancel();
    // The next opening starts with every partner.
    if (!clearGridFilter(EditGrid))
        widgets::showError(this, EditGrid->dataSet()->lastError());
    DetailsLocked = 1;
}

// --- details ---------------------------------------------------------------------------

void TfrmPartners::qCustomersAfterScroll()
{
    if (DetailsLocked != 0)
        return;
    loadDetails();
}

bool TfrmPartners::storePendingContact()
{
    const data::DataSet::State state = qContacts->state();
    if (state == data::DataSet::State::Insert) {
        // An untouched new entry is dropped; a typed address is kept.
        emit qContacts->updateRecord();
        if (qContacts->value(QStringLiteral("Value")).toString().isEmpty()) {
            qContacts->cancel();
            return true;
        }
    } else if (state != data::DataSet::State::Edit) {
        return true;
    }
    if (qContacts->post())
        return true;
    widgets::showError(this, qContacts->lastError());
    return false;
}

void TfrmPartners::loadDetails()
{
    // What was typed into the contacts of the partner just left is stored
    // before they are read for the partner now current. A contact the
    // server refused stays as typed, and the list goes back to its partner,
    // so that the operator can mend it.
    if (!storePendingContact()) {
        const QVariant owner = qContacts->value(QStringLiteral("CustomerID"));
        if (m_customers->state() != data::DataSet::State::Insert && owner.isValid()) {
            DetailsLocked = 1;
            m_customers->locate(QStringLiteral("CustomerID"), owner);
            DetailsLocked = 0;
        }
        return;
    }
    const int id = currentPartnerId().value_or(0);
    for (data::DataSet *details : {qContacts, qGroups}) {
        details->setParameter(QStringLiteral("id"), id);
        details->close();
        if (!details->open()) {
            widgets::showError(this, details->lastError());
            return;
        }
    }
}

bool TfrmPartners::reloadGroups()
{
    qGroups->close();
    if (qGroups->open())
        return true;
    widgets::showError(this, qGroups->lastError());
    return false;
}

void TfrmPartners::qContactsAfterInsert()
{
    // A contact needs a stored partner; without one it would belong to
    // no partner and show under every new one.
    const std::optional<int> partner = currentPartnerId();
    if (!partner) {
        qContacts->fail(LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("PostPartnerFirst"),
                                                 QStringLiteral("PostPartnerFirst")));
        return;
    }
    qContacts->setValue(QStringLiteral("CustomerID"), *partner);
    qContacts->setValue(QStringLiteral("SendEmail"), 0);
    qContacts->setValue(QStringLiteral("CommunicationID"), 1);
    qContacts->setValue(QStringLiteral("Value"), QString());
}

QString TfrmPartners::deleteQuestion() const
{
    // Without an entry the question is empty.
    return LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
}

// --- buttons ---------------------------------------------------------------------------

void TfrmPartners::bSelectClick()
{
    const std::optional<int> id = currentPartnerId();
    if (Tag == 0) {
        m_selected = id;
        return;
    }
    // Nothing chosen: the target stays as it was.
    if (id && m_targetDataSet)
        m_written = writeChoice(m_targetDataSet, m_targetField, *id);
}

void TfrmPartners::bAddClick()
{
    appendRow(m_customers);
}

void TfrmPartners::bDelClick()
{
    deleteCurrentRow(m_customers, deleteQuestion());
}

void TfrmPartners::bRefreshClick()
{
    if (!storePendingContact())
        return;
    DetailsLocked = 1;
    const bool reloaded = postAndReloadByKey(EditGrid, QStringLiteral("CustomerID"));
    DetailsLocked = 0;
    if (!reloaded)
        widgets::showError(this, m_customers->lastError());
    // The details are read for the partner current after the reload, which
    // need not be the one they showed before.
    loadDetails();
}

void TfrmPartners::bAddContactClick()
{
    if (storedPartnerOrSay())
        appendRow(qContacts);
}

void TfrmPartners::bDelContactClick()
{
    deleteCurrentRow(qContacts, deleteQuestion());
}

void TfrmPartners::pickSla()
{
    if (!m_choosers.sla || !m_customers->isOpen() || m_customers->currentRow() < 0)
        return;
    const std::optional<int> sla = m_choosers.sla(m_customers->value(QStringLiteral("SLAid")));
    // The chooser's close gives the window back the focus.
    FormActivate();
    if (!sla)
        return;
    writeChoice(m_customers, QStringLiteral("SLAid"), *sla);
}

void TfrmPartners::bAddGroupClick()
{
    const std::optional<int> partner = storedPartnerOrSay();
    if (!partner || !m_choosers.group)
        return;
    const std::optional<int> group = m_choosers.group();
    FormActivate();
    if (!group)
        return;
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("AddPartnerToGroup"),
                 {{QStringLiteral("groupid"), *group}, {QStringLiteral("partnerid"), *partner}}, &error))
        widgets::showError(this, error);
    reloadGroups();
}

void TfrmPartners::bDelGroupClick()
{
    if (!qGroups->isOpen() || qGroups->currentRow() < 0)
        return;
    if (!askToDelete(deleteQuestion()))
        return;
    // The membership row names its own partner: the list of memberships
    // may have been read for another partner than the one now current.
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("RemovePartnerFromGroup"),
                 {{QStringLiteral("groupid"), qGroups->value(QStringLiteral("PartnerGroupID"))},
                  {QStringLiteral("partnerid"), qGroups->value(QStringLiteral("PartnerID"))}},
                 &error))
        widgets::showError(this, error);
    reloadGroups();
}

}  // namespace vlm
