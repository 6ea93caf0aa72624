#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "data/dataset.h"
#include "newrequest.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vlm::widgets {
class DataGrid;
class DbDateTimeEdit;
class DbLineEdit;
class DbLookupComboBox;
class PageControl;
}

namespace vlm {

// The new-request wizard: three steps to register a request by hand.
// Step 1 finds the main customer and collects additional customers (kept
// in the connection's temporary table pg_temp.customers), step 2 takes the
// subject and lists the open and recently closed requests of the chosen
// customers and of everybody, step 3 takes the request's remaining
// fields; Finish hands what was entered to NewRequest, which checks it and
// stores the request with its additional customers in one transaction.
// The window frees itself when it closes.
class TfNewIssue : public QDialog
{
    Q_OBJECT

public:
    // The shared lookup lists the boxes and choosers show; the wizard owns
    // none of them.
    struct Lists {
        data::DataSet *qTypes = nullptr;
        data::DataSet *qPriority = nullptr;
        data::DataSet *qSLA = nullptr;
        data::DataSet *qCategories = nullptr;
        data::DataSet *qUsersF = nullptr;
        data::DataSet *qProblems = nullptr;
        data::DataSet *qPartnerGroups = nullptr;
    };

    // What the wizard asks of the main window.
    struct Hooks {
        // The partners window as a chooser: the chosen CustomerID, or nothing.
        std::function<std::optional<int>()> selectPartner;
        // The dictionary editor as a chooser over `list`: the id in
        // `idField` of the chosen row, or nothing.
        std::function<std::optional<int>(data::DataSet *list, const QString &idField, const QVariant &current)>
            doSelect;
        // Finds a request in the main list (widening its filters) and opens
        // the request editor.
        std::function<void(int id)> locateIssue;
        // Reads the main list and the lookup lists again.
        std::function<void()> refresh;
        // The column chooser for a grid (right mouse button).
        std::function<void(QWidget *grid, Qt::MouseButton button)> rightClick;
    };

    // `currentUserId` is the responsible operator that step 3 starts with.
    TfNewIssue(const QSqlDatabase &db, Lists lists, Hooks hooks, int currentUserId, QWidget *parent = nullptr);
    ~TfNewIssue() override;

    // Recomputes the step buttons and, on step 2, reads that step's lists.
    void recalc();

    // --- components -------------------------------------------------------
    widgets::PageControl *steps;  // "PageControl1"
    QPushButton *bPrev;
    QPushButton *bNext;
    // step 1: the main customer and the additional customers
    QLineEdit *eCustomer;
    QPushButton *bFind;
    QPushButton *customerPicker;  // the partners window as a chooser
    widgets::DataGrid *gFindCustomer;
    widgets::DataGrid *gAdditionalCustomers;
    QToolButton *bAdd;
    QToolButton *bAddGroup;
    QToolButton *bDel;
    // step 2: the subject and the customers' requests
    widgets::DbLineEdit *mainCustomerEdit;
    QLineEdit *eSubject;
    widgets::DataGrid *gClientIssues;
    QPushButton *bJump1;
    widgets::DataGrid *gAllIssues;
    QPushButton *bJump2;
    widgets::DataGrid *gClosedIssues;
    QPushButton *bJump3;
    widgets::DataGrid *gAllClosedIssues;
    QPushButton *bJump4;
    // step 3: the request's own fields
    struct RequestFields {
        widgets::DbLookupComboBox *cbTypes = nullptr;
        widgets::DbLookupComboBox *cbPriority = nullptr;
        widgets::DbLookupComboBox *cbSLA = nullptr;
        QPushButton *slaPicker = nullptr;
        widgets::DbDateTimeEdit *eStartDate = nullptr;
        widgets::DbLookupComboBox *cbCategory = nullptr;
        QPushButton *categoryPicker = nullptr;
        widgets::DbLookupComboBox *cbUsers = nullptr;
        QPushButton *responsiblePicker = nullptr;
        QLineEdit *eDays = nullptr;
        QLineEdit *eMonths = nullptr;
        widgets::DbDateTimeEdit *eDate = nullptr;
        widgets::DbLookupComboBox *cbProblems = nullptr;
        QPushButton *problemPicker = nullptr;
        QPlainTextEdit *eNotes = nullptr;
    } fields;

    // --- the wizard's own lists -----------------------------------------
    data::DataSet *qCustomers;
    data::DataSet *qTempCustomers;
    data::DataSet *qIssues;
    data::DataSet *qAllIssues;
    data::DataSet *qClosedIssues;
    data::DataSet *qAllClosedIssues;

    // The text eCustomer held when its previous character key was handled.
    QString LastSearchText;

    // --- handlers ---------------------------------------------------------
    void FormActivate();
    void bNextClick();
    void bPrevClick();
    void bFindClick();
    // The main customer from the partners window; the wizard moves on.
    void pickCustomer();
    void bAddClick();
    void bDelClick();
    void bAddGroupClick();
    void bJumpClick(int button);  // 1 to 4
    // The choosers of step 3: the dictionary editor over the box's list.
    void pickCategory();
    void pickResponsible();
    void pickSla();
    void pickProblem();
    void applySlaRule();
    void eStartDateExit();
    void eDateExit();

    // The question before an additional customer is removed: true for Yes.
    void setDeleteConfirmation(std::function<bool(QWidget *, const QString &)> confirm)
    {
        m_confirmDelete = std::move(confirm);
    }

public slots:
    // The main window's connection was opened anew after it was lost: the
    // temporary table went with the old session. It is made again with the
    // customers listed before.
    void connectionRestored();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildStepTwo();
    void buildStepThree();
    void wire();
    QSqlDatabase connection() const;
    bool run(const QString &name, const QVariantHash &params = {});
    bool prepareTemp();
    bool runTableStatement(const QString &name, QString *error);
    bool reloadTempCustomers(const QVariant &locateId = QVariant());
    void reloadStepTwoLists();
    void presetSla();
    void search();
    void showStep(int index);
    std::optional<int> mainCustomerId() const;
    void finish();
    // What the operator entered, for the rules of a new request.
    NewRequest::Values enteredValues() const;
    void chooseInto(data::DataSet *list, const QString &idField, widgets::DbLookupComboBox *box);
    void eCustomerKeyPress(const QString &text, bool enter);
    void showError(const QString &text);
    QString message(const QString &key, const QString &fallback) const;

    QString m_connectionName;
    Lists m_lists;
    Hooks m_hooks;
    int m_currentUserId = 0;
    bool m_activated = false;
    bool m_searched = false;
    bool m_closing = false;
    QList<int> m_additional;  // what pg_temp.customers holds
    std::function<bool(QWidget *, const QString &)> m_confirmDelete;
};

}  // namespace vlm
