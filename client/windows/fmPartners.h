#pragma once

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "chooserdialog.h"
#include "data/dataset.h"

class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;

namespace vlm::widgets {
class DataGrid;
class DbCheckBox;
class DbLineEdit;
class DbLookupComboBox;
class DbMemo;
class NavigatorBar;
}

namespace vlm {

// The partners window: the partner list (qCustomers) with each partner's
// name, active flag, default SLA and notes, the partner's contact entries
// and the groups it belongs to. Like the dictionary editor it is also a
// chooser, with three modes that show it modally until it closes:
//   ShowPartners()                     browse and edit;
//   SelectPartners()                   pick and return the chosen CustomerID;
//   EditPartners(target, targetField)  pick into `targetField` of `target`'s
//                                      current row, which is then posted.
// The partner list is the window's own and is read a page at a time
// (sorting, the filter row, searches and counts run on the server), so the
// window costs what it shows, however many partners the desk has. Every
// opening reads it anew, on the partner it stood on (in EditPartners on
// the target's partner, when the list has it). After a choice it stays on
// the chosen partner. A choice needs a stored partner: on an empty list or
// a new partner not yet posted, "Select" chooses nothing.
class TfrmPartners : public ChooserDialog
{
    Q_OBJECT

public:
    // The choosers that the window opens: an SLA for the current partner
    // (handed the partner's current SLAid, to start on it) and a partner
    // group to join. Each returns the chosen id, or nothing.
    struct Choosers {
        std::function<std::optional<int>(const QVariant &currentSla)> sla;
        std::function<std::optional<int>()> group;
    };

    // The rows of the partner list a page holds.
    static constexpr int PartnerPageRows = 100;

    // `slaList` is the list of the SLA box (qSLA) and `communications` the
    // contact kinds (qCommunications); the window owns neither. Its own
    // lists (partners, contacts, group memberships) run on `db`.
    TfrmPartners(const QSqlDatabase &db, data::DataSet *slaList, data::DataSet *communications, Choosers choosers,
                 QWidget *parent = nullptr);
    ~TfrmPartners() override;

    void ShowPartners();
    std::optional<int> SelectPartners();
    // True when the chosen id was written and posted; false when nothing
    // was chosen (the target is untouched) or the post was refused (the
    // server's text has been shown).
    bool EditPartners(data::DataSet *target, const QString &targetField);

    // --- components -----------------------------------------------------
    QSplitter *splitter;
    QWidget *partnerPanel;
    QWidget *detailPanel;
    QToolButton *bAdd;
    QToolButton *bDel;
    widgets::NavigatorBar *partnerNavigator;
    QToolButton *bRefresh;
    widgets::DataGrid *EditGrid;
    QTabWidget *detailPages;
    QWidget *MainPage;
    QLabel *lName;
    widgets::DbLineEdit *nameEdit;
    widgets::DbCheckBox *cbActive;
    QLabel *slaLabel;
    widgets::DbLookupComboBox *cbSLA;
    QPushButton *slaPicker;
    QLabel *lNotes;
    QLabel *noteLabel;
    widgets::DbMemo *notesMemo;
    QWidget *pContacts;
    QToolButton *bAddContact;
    QToolButton *bDelContact;
    widgets::NavigatorBar *contactNavigator;
    widgets::DataGrid *gContacts;
    QWidget *pGroups;
    QToolButton *bAddGroup;
    QToolButton *bDelGroup;
    widgets::DataGrid *gGroups;
    QPushButton *bSelect;
    QPushButton *bClose;

    data::DataSet *qCustomers() const { return m_customers; }
    data::DataSet *qContacts;
    data::DataSet *qGroups;

    // The mode: 1 pick into a field, 0 browse or pick and return.
    int Tag = 0;
    // While 1, moves of qCustomers do not reload the contacts and groups:
    // from creation and every close until the window is activated again.
    int DetailsLocked = 1;

    // --- handlers ---------------------------------------------------------
    void FormActivate();
    void qCustomersAfterScroll();
    void qContactsAfterInsert();
    void bSelectClick();
    void bAddClick();
    void bDelClick();
    void bRefreshClick();
    void bAddContactClick();
    void bDelContactClick();
    void pickSla();
    void bAddGroupClick();
    void bDelGroupClick();

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildWindow();
    void FormCreate();
    void FormClose();
    // Reads the partner list anew and puts it on the partner `wanted`
    // when it has it, else on the partner it stood on. False after
    // showing the error.
    bool openPartners(const QVariant &wanted = QVariant());
    // Makes the partner `id` current when the list has it (true); else
    // the list stays where it stands.
    bool locatePartner(const QVariant &id);
    // The current partner's id when it is a stored row; nothing else.
    std::optional<int> currentPartnerId() const;
    // The same, or a message that the new partner must be saved first.
    std::optional<int> storedPartnerOrSay();
    // Stores a contact being edited, or a new one with an address typed,
    // before the contacts are read again. False after showing the error.
    bool storePendingContact();
    void loadDetails();
    bool reloadGroups();
    QString deleteQuestion() const;

    QSqlDatabase m_db;
    QList<data::DataSet *> m_ownLists;
    data::DataSet *m_customers = nullptr;
    Choosers m_choosers;
    QPointer<data::DataSet> m_targetDataSet;
    QString m_targetField;
    std::optional<int> m_selected;
    bool m_written = false;
};

}  // namespace vlm
