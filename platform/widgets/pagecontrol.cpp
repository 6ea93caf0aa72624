#include "pagecontrol.h"

#include <QTabBar>

namespace vlm::widgets {

namespace {

// Every event that reaches the tab bar comes from the user.
class UserTabBar : public QTabBar
{
public:
    explicit UserTabBar(PageControl *owner)
        : QTabBar(owner)
        , m_owner(owner)
    {
    }

protected:
    bool event(QEvent *event) override
    {
        bool handled = false;
        m_owner->runAsUser([&] { handled = QTabBar::event(event); });
        return handled;
    }

private:
    PageControl *m_owner;
};

}  // namespace

PageControl::PageControl(QWidget *parent)
    : QTabWidget(parent)
{
    setTabBar(new UserTabBar(this));
    connect(this, &QTabWidget::currentChanged, this, [this](int index) {
        if (!m_byUser)
            return;
        // Only the first change is the user's: what a handler of this
        // signal changes in turn is code.
        m_byUser = false;
        emit userChanged(index);
    });
}

void PageControl::runAsUser(const std::function<void()> &action)
{
    const bool before = m_byUser;
    m_byUser = true;
    action();
    m_byUser = before;
}

void PageControl::keyPressEvent(QKeyEvent *event)
{
    runAsUser([&] { QTabWidget::keyPressEvent(event); });
}

}  // namespace vlm::widgets
