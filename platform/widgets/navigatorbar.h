#pragma once

#include <QFlags>
#include <QHash>
#include <QWidget>

#include <functional>

class QToolButton;

namespace vlm::data {
class DataSet;
}

namespace vlm::widgets {

// A row of buttons that moves through and edits a DataSet: first, prior,
// next, last, insert, delete, post, cancel and refresh. The buttons carry
// the objectNames nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete,
// nbPost, nbCancel and nbRefresh, and follow the dataset's state (post and
// cancel only while editing or inserting, moves only over rows). A refused
// action shows the dataset's error.
class NavigatorBar : public QWidget
{
    Q_OBJECT

public:
    enum Button {
        First = 0x001,
        Prior = 0x002,
        Next = 0x004,
        Last = 0x008,
        Insert = 0x010,
        Delete = 0x020,
        Post = 0x040,
        Cancel = 0x080,
        Refresh = 0x100,
        Moves = First | Prior | Next | Last,
        All = 0x1ff,
    };
    Q_DECLARE_FLAGS(Buttons, Button)

    explicit NavigatorBar(QWidget *parent = nullptr, Buttons buttons = All);

    void setDataSet(data::DataSet *dataSet);
    data::DataSet *dataSet() const { return m_dataSet; }

    // Asked before a row is deleted; the row stays when it returns false.
    // Without one, deleting asks nothing.
    void setDeleteConfirmation(std::function<bool()> confirm) { m_confirmDelete = std::move(confirm); }

    // What the refresh button does (usually: post a pending edit and
    // reload keeping the position). Without one it reopens the dataset.
    void setRefreshAction(std::function<void()> refresh) { m_refresh = std::move(refresh); }

    // The button for `button`, or null when the bar has none.
    QToolButton *button(Button button) const { return m_buttons.value(button); }

public slots:
    // Enables the buttons for the dataset's current state.
    void updateButtons();

private:
    void trigger(Button button);

    data::DataSet *m_dataSet = nullptr;
    QHash<int, QToolButton *> m_buttons;
    std::function<bool()> m_confirmDelete;
    std::function<void()> m_refresh;
};

}  // namespace vlm::widgets

Q_DECLARE_OPERATORS_FOR_FLAGS(vlm::widgets::NavigatorBar::Buttons)
