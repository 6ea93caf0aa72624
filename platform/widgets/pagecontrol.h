#pragma once

#include <QTabWidget>

#include <functional>

namespace vlm::widgets {

// A tab widget that tells a page change made by the user from one made by
// code. currentChanged follows both; userChanged follows only a change that
// the user made on the tab bar (mouse, wheel, keys, mnemonic) or with the
// widget's page keys (Ctrl+Tab, Ctrl+Page Up/Down).
class PageControl : public QTabWidget
{
    Q_OBJECT
public:
    explicit PageControl(QWidget *parent = nullptr);

    // Runs `action` as the user's: a page change inside it is the user's.
    void runAsUser(const std::function<void()> &action);

signals:
    void userChanged(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_byUser = false;
};

}  // namespace vlm::widgets
