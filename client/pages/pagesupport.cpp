// Helpers that the request detail pages share.
#include "widgets/named.h"
#include "pages/pagesupport.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QMessageBox>
#include <QToolButton>

#include "data/dataset.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

namespace vlm::pages {

// Plain text format shows names with markup-like characters literally. No is the default, so
// pressing Enter does not confirm.
bool askYesNo(QWidget *parent, const QString &text, bool warning)
{
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, QString(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// A null, closed or empty list gives 0. So does a field that is null or not a number, because
// toInt returns 0 for it.
int currentIssueInt(const data::DataSet *issues, const QString &field)
{
    if (!issues || !issues->isOpen() || issues->currentRow() < 0)
        return 0;
    return issues->value(field).toInt();
}

int currentIssueId(const data::DataSet *issues)
{
    return currentIssueInt(issues, QStringLiteral("IssueID"));
}

namespace {

// An event filter owned by the grid, so it lives as long as the grid does. It reaches the grid's
// data set at key-press time rather than keeping the list.
class RowDeletion : public QObject
{
public:
    RowDeletion(widgets::DataGrid *grid, std::function<bool()> confirm)
        : QObject(grid), m_grid(grid), m_confirm(std::move(confirm))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only Delete with Ctrl is handled, and extra modifiers such as Shift do not stop it. Any
        // other key goes on to the view.
        if (key->key() != Qt::Key_Delete || !(key->modifiers() & Qt::ControlModifier))
            return QObject::eventFilter(watched, event);
        data::DataSet *list = m_grid->dataSet();
        // Ctrl+Delete is swallowed even when there is no row to delete, so the view never receives
        // it.
        if (!list || !list->isOpen() || list->currentRow() < 0)
            return true;
        // A row being inserted is not yet on the server, so cancelling drops it without a
        // question.
        if (list->state() == data::DataSet::State::Insert) {
            list->cancel();
            return true;
        }
        // An empty `confirm` deletes without asking.
        if (m_confirm && !m_confirm())
            return true;
        if (!list->deleteRow())
            widgets::showError(m_grid, list->lastError());
        return true;
    }

private:
    widgets::DataGrid *m_grid;
    std::function<bool()> m_confirm;
};

}  // namespace

void enableRowDeletion(widgets::DataGrid *grid, std::function<bool()> confirm)
{
    // The filter sits on the grid's view, the widget that receives the key presses.
    grid->view()->installEventFilter(new RowDeletion(grid, std::move(confirm)));
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *l = named(new QLabel(text, parent), name);
    // Plain text, so a caption is never read as rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    return widgets::speedButton(parent, name, hint, icon);
}

}  // namespace vlm::pages
