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
// The names of an item's supplier and owner come with its row, and by one
// look-up of the key when one is chosen; the partner list is read only
// when a partner box needs it (customersDemand).
class CIPage : public RequestListPage
{
    Q_OBJECT

public:
    struct Lists {
        data::DataSet *models = nullptr;     // qModels
        data::DataSet *ciStatus = nullptr;   // qCIStatus
        data::DataSet *customers = nullptr;  // qCustomers
        std::function<bool(QString *error)> customersDemand = {};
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
    widgets::NavigatorBar *navigator;
    QPushButton *bPing;
    QPushButton *bReason;
    widgets::DataGrid *gCIs;
    QLabel *lCIid;
    widgets::DbLineEdit *idEdit;
    QLabel *lModel;
    widgets::DbLookupComboBox *modelBox;
    QPushButton *modelPicker;
    QLabel *lSerial;
    widgets::DbLineEdit *serialEdit;
    QLabel *lCIStatus;
    widgets::DbLookupComboBox *statusBox;
    QPushButton *statusPicker;
    QLabel *lSupplier;
    widgets::DbLookupComboBox *supplierBox;
    QPushButton *supplierPicker;
    QLabel *lOwner;
    widgets::DbLookupComboBox *ownerBox;
    QPushButton *ownerPicker;
    QLabel *lWarranty;
    widgets::DbDateTimeEdit *warrantyEdit;
    QLabel *lHostName;
    widgets::DbLineEdit *hostNameEdit;
    QLabel *lCINotes;
    widgets::DbLineEdit *notesEdit;

    // --- handlers ---------------------------------------------------------
    void bAddCIClick();
    void pickModel();
    void pickStatus();
    void Button7Click();
    void Button8Click();
    void bPingClick();
    void bReasonClick();
    void qCIsBeforePost();

protected:
    // qCIStatus and qModels are read again before qCIs.
    bool beforeReading() override;

private:
    void pickInto(const FieldPicker &picker, const QString &field);
    // A new supplier or owner: its name into the row.
    void partnerChanged(const QString &field);

    Lists m_lists;
    Pickers m_pickers;
    pages::RequestActions m_actions;
    std::function<void()> m_showSolutionPage;
    QString m_pingProgram = QStringLiteral("ping");
    pages::Question m_question;
};

}  // namespace vlm
