#pragma once

#include <QDialog>
#include <QSqlDatabase>
#include <QVariant>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vlm {

class HostWindow;

namespace data {
class DataSet;
}

// The settings window: the reports folder and the database language,
// shared by every workstation, the console language of this user, and the
// database version. It reads the settings again on every showing and
// applies them when it closes, by OK or by its close box (there is no
// cancel): the console language always, the reports folder when it was
// edited, the database language when another one was chosen.
class TfrmSettings : public QDialog
{
    Q_OBJECT

public:
    // `host` gives the connection and the console language the program
    // started with.
    explicit TfrmSettings(const HostWindow &host, QWidget *parent = nullptr);
    ~TfrmSettings() override;

    // Replaces the folder chooser (tests answer it): given the folder to
    // start in (empty when none), returns the chosen folder, or an empty
    // text when cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &start)>;
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    QLabel *lRepPath;
    QLineEdit *reportsPathEdit;        // "DBEdit1"
    QPushButton *reportsPathChooser;  // "Button2"
    QLabel *lConsoleLang;
    QComboBox *cConsoleLang;
    QLabel *lDBLang;
    QComboBox *cDBLang;
    QLabel *lDBVersion;
    QLineEdit *databaseVersionEdit;  // "DBEdit3"
    QPushButton *bOK;
    data::DataSet *qSettings;

public slots:
    void Button2Click();

    // Applies the settings; false (the dialog stays open) when writing to
    // the database failed, after showing the server's text.
    bool FormClose();

    // Closing in any way applies the settings first.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormShow();

    QSqlDatabase m_db;
    int m_languageIndex;
    bool m_translated = false;
    bool m_pathEdited = false;
    QString m_storedPath;
    QVariant m_storedLanguageID;
    FolderChooser m_chooseFolder;
};

}  // namespace vlm
