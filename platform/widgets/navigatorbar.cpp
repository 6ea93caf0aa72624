/*
 * Builds a row of flat tool buttons, one for each flag given to the constructor, and keeps them in
 * step with a DataSet. setDataSet connects the dataset's state, scroll, open, reset and row-count
 * signals to updateButtons, which enables each button from the dataset's current state. A click
 * goes to trigger, which runs the matching dataset operation, shows the dataset's error text when
 * the operation fails, and then recomputes the buttons.
 */
#include "widgets/navigatorbar.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

#include "data/dataset.h"
#include "widgets/errors.h"

namespace vlm::widgets {

namespace {
// The table's order sets the buttons' left-to-right order, whatever order the flags were given in.
struct ButtonDef {
    NavigatorBar::Button button;
    const char *name;
    QStyle::StandardPixmap icon;
};
const ButtonDef ButtonDefs[] = {
    {NavigatorBar::First, "nbFirst", QStyle::SP_MediaSkipBackward},
    {NavigatorBar::Prior, "nbPrior", QStyle::SP_MediaSeekBackward},
    {NavigatorBar::Next, "nbNext", QStyle::SP_MediaSeekForward},
    {NavigatorBar::Last, "nbLast", QStyle::SP_MediaSkipForward},
    {NavigatorBar::Insert, "nbInsert", QStyle::SP_FileDialogNewFolder},
    {NavigatorBar::Delete, "nbDelete", QStyle::SP_TrashIcon},
    {NavigatorBar::Post, "nbPost", QStyle::SP_DialogSaveButton},
    {NavigatorBar::Cancel, "nbCancel", QStyle::SP_DialogCancelButton},
    {NavigatorBar::Refresh, "nbRefresh", QStyle::SP_BrowserReload},
};
}  // namespace

NavigatorBar::NavigatorBar(QWidget *parent, Buttons buttons)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (const ButtonDef &def : ButtonDefs) {
        if (!buttons.testFlag(def.button))
            continue;
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(def.name));
        b->setAutoRaise(true);
        b->setIcon(style()->standardIcon(def.icon));
        // Copied so that each lambda keeps its own button and not the loop variable.
        const Button which = def.button;
        connect(b, &QToolButton::clicked, this, [this, which] { trigger(which); });
        layout->addWidget(b);
        // A button left out by the flags has no entry, so value() returns null for it and
        // updateButtons skips it.
        m_buttons.insert(def.button, b);
    }
    updateButtons();
}

void NavigatorBar::setDataSet(data::DataSet *dataSet)
{
    // Removes every connection from the old dataset to the bar, including the destroyed handler,
    // so the old dataset no longer drives it.
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    m_dataSet = dataSet;
    if (m_dataSet) {
        connect(m_dataSet, &data::DataSet::stateChanged, this, &NavigatorBar::updateButtons);
        connect(m_dataSet, &data::DataSet::afterScroll, this, &NavigatorBar::updateButtons);
        connect(m_dataSet, &data::DataSet::afterOpen, this, &NavigatorBar::updateButtons);
        connect(m_dataSet, &data::DataSet::rowsReset, this, &NavigatorBar::updateButtons);
        connect(m_dataSet, &data::DataSet::rowCountChanged, this, &NavigatorBar::updateButtons);
        // Clears the pointer when the dataset is deleted, so trigger and updateButtons never touch
        // a deleted object.
        connect(m_dataSet, &QObject::destroyed, this, [this] { m_dataSet = nullptr; updateButtons(); });
    }
    updateButtons();
}

void NavigatorBar::updateButtons()
{
    using State = data::DataSet::State;
    const bool open = m_dataSet && m_dataSet->isOpen();
    const bool editing = open && m_dataSet->state() != State::Browse;
    const bool rows = open && !m_dataSet->isEmpty();
    // currentRow <= 0 also covers a position of -1. With 10 rows and currentRow 9, atLast is true
    // and Next and Last are disabled, unless the dataset is still counting.
    const bool atFirst = !rows || m_dataSet->currentRow() <= 0;
    // A paged list still being counted has rows after the known ones.
    const bool atLast = !rows || (!m_dataSet->isCounting() && m_dataSet->currentRow() >= m_dataSet->rowCount() - 1);
    const auto enable = [this](Button b, bool on) {
        if (QToolButton *button = m_buttons.value(b))
            button->setEnabled(on);
    };
    enable(First, rows && !atFirst);
    enable(Prior, rows && !atFirst);
    enable(Next, rows && !atLast);
    enable(Last, rows && !atLast);
    enable(Insert, open);
    enable(Delete, rows && !editing);
    enable(Post, editing);
    enable(Cancel, editing);
    // Refresh stays enabled on a closed dataset, so it can be reopened.
    enable(Refresh, m_dataSet != nullptr);
}

void NavigatorBar::trigger(Button button)
{
    if (!m_dataSet)
        return;
    // Handled before the isOpen check, so a closed dataset can still be refreshed.
    if (button == Refresh) {
        if (m_refresh)
            m_refresh();
        else if (!m_dataSet->reopen())
            showError(this, m_dataSet->lastError());
        updateButtons();
        return;
    }
    if (!m_dataSet->isOpen())
        return;
    // Starts true because Cancel's result is not checked, so Cancel never shows an error.
    bool done = true;
    switch (button) {
    case First: done = m_dataSet->first(); break;
    case Prior: done = m_dataSet->prior(); break;
    case Next: done = m_dataSet->next(); break;
    case Last: done = m_dataSet->last(); break;
    case Insert: done = m_dataSet->insert(); break;
    case Delete:
        // Returns before updateButtons because nothing has changed.
        if (m_dataSet->isEmpty() || (m_confirmDelete && !m_confirmDelete()))
            return;
        done = m_dataSet->deleteRow();
        break;
    case Post: done = m_dataSet->post(); break;
    case Cancel: m_dataSet->cancel(); break;
    default: break;
    }
    // A false result with empty error text shows nothing.
    if (!done && !m_dataSet->lastError().isEmpty())
        showError(this, m_dataSet->lastError());
    updateButtons();
}

}  // namespace vlm::widgets
