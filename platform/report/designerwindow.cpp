/*
 * Runs a modal editor for a report template's text and passes its buttons through to the shared
 * Report. The constructor fills the editor from the file, or with a new template's text when the
 * file is absent, and then clears the modified flag. Check and Preview both hand the current text
 * to Report::loadText, which replaces the template the report held. Preview runs the report only
 * after that check succeeds. Save replaces the file as a whole through QSaveFile, and every way of
 * closing passes through done(), which offers to save unsaved edits first.
 */
#include "designerwindow.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QVBoxLayout>

#include "report.h"

namespace vlm::report {

DesignerWindow::DesignerWindow(Report &report, const QString &path, QWidget *parent)
    : QDialog(parent), m_report(report), m_path(path)
{
    setObjectName(QStringLiteral("fmReportDesigner"));
    setWindowTitle(QStringLiteral("Report designer - %1").arg(path));
    resize(900, 700);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("mTemplate"));
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    auto *check = new QPushButton(QStringLiteral("Check"), this);
    check->setObjectName(QStringLiteral("bCheck"));
    auto *preview = new QPushButton(QStringLiteral("Preview"), this);
    preview->setObjectName(QStringLiteral("bPreview"));
    auto *saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("bSave"));
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("bClose"));
    connect(check, &QPushButton::clicked, this, [this] { checkSyntax(); });
    connect(preview, &QPushButton::clicked, this, [this] { showPreview(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(check);
    buttons->addWidget(preview);
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_editor);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    // A missing file is not an error: it opens as a new template that Save can create. An
    // unreadable file leaves the editor empty and disables Save, so that empty text cannot
    // overwrite the file that failed to load.
    QFile file(path);
    if (!file.exists()) {
        m_editor->setPlainText(newTemplateText());
        m_status->setText(QStringLiteral("New template: \"%1\" does not exist yet.").arg(path));
    } else if (!file.open(QIODevice::ReadOnly)) {
        m_status->setText(QStringLiteral("The template file \"%1\" cannot be read: %2").arg(path, file.errorString()));
        saveButton->setEnabled(false);
    } else {
        m_editor->setPlainText(QString::fromUtf8(file.readAll()));
    }
    // Cleared after the editor is filled, so that isModified() reports only the user's own edits
    // and closing an untouched template asks nothing.
    m_editor->document()->setModified(false);
}

QString DesignerWindow::text() const
{
    return m_editor->toPlainText();
}

bool DesignerWindow::isModified() const
{
    return m_editor->document()->isModified();
}

bool DesignerWindow::checkSyntax()
{
    if (m_report.loadText(text())) {
        m_status->setText(QStringLiteral("The template is valid."));
        return true;
    }
    const Error &error = m_report.error();
    m_status->setText(error.text());
    if (error.line > 0) {
        const QTextBlock block = m_editor->document()->findBlockByNumber(error.line - 1);
        if (block.isValid()) {
            QTextCursor cursor(block);
            // The offset is clamped to the block's length minus its separator. For example, column
            // 50 on a 10-character line (block length 11) lands at offset 10, the line's end; a
            // column of 0 or less lands at its start.
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor,
                                qBound(0, error.column - 1, qMax(0, block.length() - 1)));
            m_editor->setTextCursor(cursor);
        }
    }
    return false;
}

bool DesignerWindow::save()
{
    // QSaveFile writes to a temporary file and replaces m_path only on commit, so a failed open,
    // write or commit leaves the old file whole. On failure the modified flag stays set, and
    // done() relies on that to keep the dialog open.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text().toUtf8()) < 0 || !file.commit()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("Cannot save \"%1\": %2").arg(m_path, file.errorString()), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    m_editor->document()->setModified(false);
    m_status->setText(QStringLiteral("Saved."));
    return true;
}

void DesignerWindow::showPreview()
{
    // A template with errors is never run; only a failure of the run itself reaches the status
    // line here.
    if (!checkSyntax())
        return;
    if (!m_report.preview(this))
        m_status->setText(m_report.error().text());
}

// The Close button, Escape and closing the window all call reject(), which ends here.
void DesignerWindow::done(int result)
{
    if (isModified()) {
        QMessageBox box(QMessageBox::Question, windowTitle(), QStringLiteral("Save the changes to the template?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setTextFormat(Qt::PlainText);
        const int answer = box.exec();
        // Cancel, or a Save that fails, returns without QDialog::done, so the dialog stays open
        // with the edits.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Save && !save()))
            return;
    }
    QDialog::done(result);
}

}  // namespace vlm::report
