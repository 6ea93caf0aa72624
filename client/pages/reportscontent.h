#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QDateEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace vlm {

namespace data {
class DataSet;
}
namespace report {
class Report;
}
namespace widgets {
class DataGrid;
class DbCheckBox;
class DbLineEdit;
class DbLookupComboBox;
class NavigatorBar;
}

// What the Reports page shows: the catalogue of report templates (qReports,
// edited in place in the grid and the fields below it), the run parameters
// the current report takes, and the buttons that print a report or open
// its template in the designer.
//
// A template is a file in the reports folder (ReportsPath of qSettings);
// the catalogue keeps its plain file name only. Printing reads the folder
// again, loads the template, hands it the ten run variables and the
// program's connection and shows the preview.
//
// The page's owner hands it the connection, the settings row qSettings and
// the lookup lists of operators (qUsers), partners (qCustomers), request
// types (qTypes) and categories (qCategories), which it does not own and
// keeps open; sets the parameter defaults once at start (setDefaults); and
// calls activate() whenever the page becomes the active one.
class ReportsContent : public QWidget
{
    Q_OBJECT

public:
    // Picks an id with a chooser window; nothing when none was chosen.
    using Chooser = std::function<std::optional<int>()>;
    struct Choosers {
        Chooser partner;   // contractorPicker: the partners window's SelectPartners
        Chooser user;      // userPicker: the dictionary editor on qUsers, id UserID
        Chooser category;  // categoryPicker: the dictionary editor on qCategories, id CategoryID
    };

    ReportsContent(const QSqlDatabase &db, data::DataSet *settings, data::DataSet *users, data::DataSet *customers,
                   data::DataSet *types, data::DataSet *categories, Choosers choosers, QWidget *parent = nullptr);
    ~ReportsContent() override;

    // The key of the catalogue grid's saved layout.
    static QString gridKey();

    // The parameter defaults of a new session: both dates `today`, no
    // operator and no partner (key 0), request type and category 1.
    void setDefaults(const QDate &today);

    // --- hooks that tests replace -------------------------------------------
    // Shows the template chooser; the chosen file's path, or an empty text
    // when cancelled.
    std::function<QString(QWidget *parent)> chooseFile;
    // Shows the prepared report; false with the report's error when it
    // could not be shown.
    std::function<bool(report::Report &report, QWidget *parent)> showPreview;
    // Asks before a catalogue row is deleted: true for Yes.
    std::function<bool(QWidget *parent, const QString &text)> confirmDelete;

    // --- components -----------------------------------------------------------
    // What the page reads or changes after it is built; labels, the
    // navigator and the catalogue's bound edits live in the constructor.
    data::DataSet *qReports;

    QToolButton *bAddReport;
    QToolButton *bDelReport;
    QToolButton *bReportsRefresh;
    QToolButton *bOpenReport;
    QToolButton *bPrintReport;
    widgets::DataGrid *gReports;
    QPushButton *fileChooser;  // "Button16"

    // The catalogue row's nine flags: which run parameters the report
    // takes.
    struct FlagBoxes {
        widgets::DbCheckBox *cbRequestID = nullptr;
        widgets::DbCheckBox *cbResponsible = nullptr;
        widgets::DbCheckBox *cbCategory = nullptr;
        widgets::DbCheckBox *cbRequestType = nullptr;
        widgets::DbCheckBox *cbPartner = nullptr;
        widgets::DbCheckBox *cbPeriod = nullptr;
        widgets::DbCheckBox *cbTop = nullptr;
        widgets::DbCheckBox *cbProblemID = nullptr;
        widgets::DbCheckBox *cbCIID = nullptr;
    } flags;

    // The run parameters' panels, each shown while its flag is set.
    struct ParameterPanels {
        QWidget *pPeriod = nullptr;
        QWidget *pTop = nullptr;
        QWidget *pUsers = nullptr;
        QWidget *pContractor = nullptr;
        QWidget *pRequestType = nullptr;
        QWidget *pCategory = nullptr;
        QWidget *pIssue = nullptr;
        QWidget *pProblem = nullptr;
        QWidget *pCI = nullptr;
    } panels;

    // The run parameters' fields, with the labels that name a missing
    // key and the chooser buttons.
    struct ParameterFields {
        QDateEdit *StartDate = nullptr;
        QDateEdit *EndDate = nullptr;
        QSpinBox *eReportTOP = nullptr;
        widgets::DbLookupComboBox *cbReportUsers = nullptr;
        QPushButton *userPicker = nullptr;  // "Button18"
        QLabel *lReportContractors = nullptr;
        widgets::DbLookupComboBox *cbReportContractors = nullptr;
        QPushButton *contractorPicker = nullptr;  // "Button17"
        QLabel *lReportTypes = nullptr;
        widgets::DbLookupComboBox *cbReportTypes = nullptr;
        QLabel *lReportCategories = nullptr;
        widgets::DbLookupComboBox *cbReportCategories = nullptr;
        QPushButton *categoryPicker = nullptr;  // "Button19"
        QSpinBox *eReportIssueID = nullptr;
        QSpinBox *eReportProblemID = nullptr;
        QSpinBox *eReportCIID = nullptr;
    } parameters;

    // The path of the current report's template in `reportsFolder`; empty
    // with the reason in `error` when there is no current report or its
    // file name is not a plain name.
    QString templatePathOf(const QString &reportsFolder, QString *error) const;

    // Hands the ten run variables to `report`, in their fixed order. With
    // `requireKeys`, false with a message shown when the partner, type or
    // category box holds no key; otherwise such a box passes NULL.
    bool setVariables(report::Report &report, bool requireKeys);

public slots:
    // Posts a pending edit, reads the catalogue again and keeps the current
    // report.
    void bReportsRefreshClick();
    // Shows exactly the parameter panels whose flags the current report has.
    void qReportsAfterScroll();
    void bAddReportClick();
    void bDelReportClick();
    void Button16Click();
    void bOpenReportClick();
    void bPrintReportClick();
    void Button17Click();
    void Button18Click();
    void Button19Click();
    void activate();

private:
    bool flagSet(const char *field) const;
    // The current report's template in the folder qSettings holds now;
    // empty, with the reason shown, when there is none.
    QString currentTemplatePath();
    // The variables and the connection for a run.
    bool prepareRun(report::Report &report, bool requireKeys);

    QSqlDatabase m_db;
    data::DataSet *m_settings;
    Choosers m_choosers;
};

}  // namespace vlm
