#pragma once

#include <QMainWindow>
#include <QString>

#include "hostwindow.h"
#include "schemaupgrade.h"

class QPushButton;
class QToolButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class NavigatorBar;
}

namespace vlm::admin {

class TChangePass;

// The window of VLMAdmin: the operator accounts in an editable grid, the
// login synchronisation, the password reset of an account's login and the
// database upgrade. It is the host of the program's one connection and of
// its language file.
//
// Program start: construct, then FormCreate() (language, password dialog,
// login, account list); show the window only when it returns true.
class TMainForm : public QMainWindow, public HostWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Folder of the language and help files: the running program's folder
    // unless set otherwise.
    QString ProgramFolder() const override;
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

    // Loads the language, creates the password dialog, shows the login
    // dialog and, with the connection open, opens the account list and
    // translates the window. False when the login was cancelled.
    bool FormCreate();

    // Posts a pending edit of an existing row; false (the window stays
    // open) when that fails.
    bool FormClose();

    // --- components -------------------------------------------------------
    QToolButton *bAdd;
    QToolButton *bDel;
    widgets::NavigatorBar *navigator;  // "DBNavigator1"
    QToolButton *bRefresh;
    widgets::DataGrid *Grid;
    QPushButton *bUpdateLogins;
    QPushButton *bResetPass;
    QPushButton *bUpgrade;
    QPushButton *bClose;
    data::DataSet *qUsers;
    // Created by FormCreate, kept until the window goes.
    TChangePass *ChangePass = nullptr;

public slots:
    void bAddClick();
    void bDelClick();
    void bRefreshClick();
    void bCloseClick();
    void bUpdateLoginsClick();
    void bResetPassClick();
    void bUpgradeClick();
    // Follows the current row: the password reset is offered for an
    // active password login with a login name.
    void dsEditorDataChange();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Posts a row being edited or inserted; false after showing the error.
    bool postPending();
    void information(const QString &text);
    // What to tell of an upgrade that did not happen: the rights it needs,
    // a newer database, or the server's refusal.
    QString upgradeFailure(const schema::SchemaUpgrade::Result &result) const;

    QString m_programFolder;
};

}  // namespace vlm::admin
