#pragma once

#include <functional>

#include "pages/listpage.h"
#include "pages/pagesupport.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class DbDateTimeEdit;
class DbLineEdit;
class DbLookupComboBox;
class NavigatorBar;
}

namespace vlm {

// The configuration items owned by the request's main or additional
// customers: edit them, add one for the main customer, ping an item's
// host and record the item that caused the failure. qCIs is the page's
// own list; qModels, qCIStatus and qCustomers are the shared lookup lists.
class CIPage : public RequestListPage
{
    Q_OBJECT

public:
    struct Lists {
        data::DataSet *models = nullptr;     // qModels
        data::DataSet *ciStatus = nullptr;   // qCIStatus
        data::DataSet *customers = nullptr;  // qCustomers
    };
    // Pickers into a field of the current CI, which they post: true when
    // an id was written. model: DoEdit on qModels by ModelID; status:
    // DoEdit on qCIStatus by CIStatusID; partner: EditPartners.
    using FieldPicker = std::function<bool(data::DataSet *target, const QString &field)>;
    struct Pickers {
        FieldPicker model;
        FieldPicker status;
        FieldPicker partner;
    };

    // `actions`: doPost and reloadHistory for bAddCI, refresh for bReason
    // (without them the page posts and reloads itself); `showSolutionPage`
    // brings the solution page to the front after bReason.
    CIPage(const QSqlDatabase &db, data::DataSet *issues, Lists lists, Pickers pickers, pages::RequestActions actions,
           std::function<void()> showSolutionPage, QWidget *parent = nullptr);

    widgets::DataGrid *grid() const { return gCIs; }
    static QString gridKey() { return QStringLiteral("CIs"); }

    // Replaces the question before an item is deleted (tests answer it).
    void setQuestion(pages::Question question) { m_question = std::move(question); }

    // The program that bPing starts (ping; tests name another).
    void setPingProgram(const QString &program) { m_pingProgram = program; }

    // --- components -----------------------------------------------------
    data::DataSet *qCIs;
    QToolButton *bAddCI;
    widgets::NavigatorBar *DBNavigator2;
    QPushButton *bPing;
    QPushButton *bReason;
    widgets::DataGrid *gCIs;
    QLabel *lCIid;
    widgets::DbLineEdit *DBEdit4;
    QLabel *lModel;
    widgets::DbLookupComboBox *DBLookupComboboxEh9;
    QPushButton *Button5;
    QLabel *lSerial;
    widgets::DbLineEdit *DBEdit5;
    QLabel *lCIStatus;
    widgets::DbLookupComboBox *DBLookupComboboxEh8;
    QPushButton *Button6;
    QLabel *lSupplier;
    widgets::DbLookupComboBox *DBLookupComboboxEh10;
    QPushButton *Button7;
    QLabel *lOwner;
    widgets::DbLookupComboBox *DBLookupComboboxEh11;
    QPushButton *Button8;
    QLabel *lWarranty;
    widgets::DbDateTimeEdit *DBDateTimeEditEh4;
    QLabel *lHostName;
    widgets::DbLineEdit *DBEdit8;
    QLabel *lCINotes;
    widgets::DbLineEdit *DBEdit7;

    // --- handlers ---------------------------------------------------------
    void bAddCIClick();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void bPingClick();
    void bReasonClick();
    void qCIsBeforePost();

protected:
    // qCIStatus and qModels are read again before qCIs.
    bool beforeReading() override;

private:
    void pick(const FieldPicker &picker, const QString &field);

    Lists m_lists;
    Pickers m_pickers;
    pages::RequestActions m_actions;
    std::function<void()> m_showSolutionPage;
    QString m_pingProgram = QStringLiteral("ping");
    pages::Question m_question;
};

}  // namespace vlm
