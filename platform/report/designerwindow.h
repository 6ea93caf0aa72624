#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vlm::report {

class Report;

// The template editor: the template's text, a syntax check that shows the
// fault's line and column and puts the cursor there, a preview that runs
// the text as it stands with the caller's variables and connection, and
// saving to the template's file. A file that does not exist yet opens as a
// new template with the defaults (A4 portrait, 10 mm margins, sans-serif
// of 13 px). Shown modally:
//
//   vlm::report::DesignerWindow designer(report, path, this);
//   designer.exec();
//
// `report` carries the variables and the connection for the preview; the
// designer loads its text into it.
class DesignerWindow : public QDialog
{
    Q_OBJECT
public:
    DesignerWindow(Report &report, const QString &path, QWidget *parent = nullptr);

    QString text() const;
    bool isModified() const;
    // Checks the text; true when it is a valid template.
    bool checkSyntax();
    bool save();
    void showPreview();

protected:
    void done(int result) override;

private:
    Report &m_report;
    QString m_path;
    QPlainTextEdit *m_editor;
    QLabel *m_status;
};

}  // namespace vlm::report
