// The common ground of the client's chooser windows.
#include "widgets/named.h"
#include "chooserdialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "widgets/errors.h"

namespace vlm {

ChooserDialog::ChooserDialog(QWidget *parent) : QDialog(parent) {}

// Makes a RowKeeper over `list` as a child of the window; it stays disabled until showModal.
void ChooserDialog::keepRowOf(data::DataSet *list, const QString &keyField)
{
    m_keeper = new RowKeeper(list, this);
    m_keeper->setKeyField(keyField);
}

// Does nothing before keepRowOf.
void ChooserDialog::setKeptKeyField(const QString &keyField)
{
    if (m_keeper)
        m_keeper->setKeyField(keyField);
}

int ChooserDialog::showModal()
{
    // The list keeps its row by key while shown, also when a refresh
    // elsewhere reads it again (a choice posts the target, which may
    // reload every lookup list).
    if (m_keeper)
        m_keeper->setEnabled(true);
    // The test's run replaces exec when one has been set.
    const int result = m_modalRun ? m_modalRun(this) : exec();
    // Disabled again after the window closes, so outside the modal run the list's row moves
    // freely.
    if (m_keeper)
        m_keeper->setEnabled(false);
    return result;
}

void ChooserDialog::keyPressEvent(QKeyEvent *event)
{
    // The window has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

std::optional<int> ChooserDialog::storedRowId(const data::DataSet *list, const QString &idField)
{
    // Returns nothing for a null or closed list, when there is no current row (index below zero),
    // or for a row being inserted.
    if (!list || !list->isOpen() || list->currentRow() < 0 || list->state() == data::DataSet::State::Insert)
        return std::nullopt;
    bool ok = false;
    const int id = list->value(idField).toInt(&ok);
    // An id that does not convert to an int also gives nothing.
    if (!ok)
        return std::nullopt;
    return id;
}

bool ChooserDialog::writeChoice(data::DataSet *target, const QString &field, int id)
{
    // A failed setValue skips the post. Either failure shows the target's last error.
    if (target->setValue(field, id) && target->post())
        return true;
    widgets::showError(this, target->lastError());
    return false;
}

void ChooserDialog::appendRow(data::DataSet *list)
{
    if (!list->append())
        widgets::showError(this, list->lastError());
}

bool ChooserDialog::askToDelete(const QString &text)
{
    return m_confirmDelete ? m_confirmDelete(this, text) : askDeleteQuestion(this, text);
}

void ChooserDialog::deleteCurrentRow(data::DataSet *list, const QString &text)
{
    // With no current row, no question is asked.
    if (!list->isOpen() || list->currentRow() < 0)
        return;
    // A No answer deletes nothing. A failed delete shows the list's error.
    if (askToDelete(text) && !list->deleteRow())
        widgets::showError(this, list->lastError());
}

QToolButton *ChooserDialog::speedButton(QWidget *parent, const char *name, const QString &hint,
                                        QStyle::StandardPixmap icon)
{
    return widgets::speedButton(parent, name, hint, icon);
}

QPushButton *ChooserDialog::closingButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // With auto-default and default both off, Enter does not press this button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace vlm
