#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace vlm {

class IniFile;

// The about box: the program's picture, name and version. Only its caption
// comes from the language file.
class TfrmAbout : public QDialog
{
    Q_OBJECT

public:
    // `languageIni`: the host window's language file, for the caption.
    explicit TfrmAbout(const IniFile &languageIni, QWidget *parent = nullptr);

    // `format` with each "%s" in turn replaced by the product version, the
    // file version and the time `programFile` was last modified (local
    // short date and time with seconds; empty when the file is missing).
    static QString versionText(const QString &format, const QString &programFile);

    QLabel *ProgramIcon;
    QLabel *ProductName;
    QLabel *lblVersion;
    QPushButton *OKButton;

private:
    void FormCreate(const IniFile &languageIni);
};

}  // namespace vlm
