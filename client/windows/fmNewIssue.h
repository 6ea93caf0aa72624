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

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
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
// fields; Finish stores the request with its additional customers in one
// transaction. The window frees itself when it closes.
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
    widgets::PageControl *PageControl1;
    QPushButton *bPrev;
    QPushButton *bNext;
    // step 1
    QWidget *pStep1;
    QSplitter *Splitter1;
    QWidget *Panel5;
    QWidget *Panel6;
    QLabel *lEnterCustomerName;
    QLineEdit *eCustomer;
    QPushButton *bFind;
    QPushButton *Button3;
    widgets::DataGrid *gFindCustomer;
    QLabel *ClientsPage;
    widgets::DataGrid *gAdditionalCustomers;
    QToolButton *bAdd;
    QToolButton *bAddGroup;
    QToolButton *bDel;
    // step 2
    QWidget *pStep2;
    QLabel *lMainCustomer;
    widgets::DbLineEdit *DBEdit1;
    QLabel *lEnterSubject;
    QLineEdit *eSubject;
    QLabel *lLastOpenRequestforCurrentClients;
    widgets::DataGrid *gClientIssues;
    QPushButton *bJump1;
    QLabel *lLastOpenRequestforAllClients;
    widgets::DataGrid *gAllIssues;
    QPushButton *bJump2;
    QLabel *lLastClosedRequestforCurrentClients;
    widgets::DataGrid *gClosedIssues;
    QPushButton *bJump3;
    QLabel *lLastClosedRequestforAllClients;
    widgets::DataGrid *gAllClosedIssues;
    QPushButton *bJump4;
    // step 3
    QWidget *pStep3;
    QLabel *lRequestType;
    widgets::DbLookupComboBox *cbTypes;
    QLabel *lPriority;
    widgets::DbLookupComboBox *cbPriority;
    QLabel *lSLA;
    widgets::DbLookupComboBox *cbSLA;
    QPushButton *Button7;
    QLabel *lStartDate;
    widgets::DbDateTimeEdit *eStartDate;
    QLabel *lCategory;
    widgets::DbLookupComboBox *cbCategory;
    QPushButton *Button2;
    QLabel *lResponsible;
    widgets::DbLookupComboBox *cbUsers;
    QPushButton *Button5;
    QLabel *lRepeat;
    QLineEdit *eDays;
    QLabel *lDays;
    QLineEdit *eMonths;
    QLabel *lMonths;
    QLabel *lDueDate;
    widgets::DbDateTimeEdit *eDate;
    QLabel *lProblem;
    widgets::DbLookupComboBox *cbProblems;
    QPushButton *Button14;
    QLabel *lNotes;
    QPlainTextEdit *eNotes;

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
    void Button3Click();
    void bAddClick();
    void bDelClick();
    void bAddGroupClick();
    void bJumpClick(int button);  // 1 to 4
    void Button2Click();
    void Button5Click();
    void Button7Click();
    void Button14Click();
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
