#pragma once

#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace vlm::tray {

// The program's icon in the desktop's notification area: a hint, a popup
// menu, balloons, and the clicks on the icon and on a balloon. Windows talk
// to this interface only, so that tests can put a fake in its place.
class Notifier : public QObject
{
    Q_OBJECT
public:
    enum class Icon { None, Information, Warning, Error };

    // The notification area shows at most this many characters.
    static constexpr int MaxTitleLength = 63;
    static constexpr int MaxTextLength = 255;

    using QObject::QObject;
    ~Notifier() override;

    // True when the desktop has a notification area. Without one a window
    // must never hide itself there: it could not be brought back.
    virtual bool isAvailable() const = 0;

    virtual void setToolTip(const QString &text) = 0;
    virtual QString toolTip() const = 0;
    virtual void setContextMenu(QMenu *menu) = 0;
    virtual QMenu *contextMenu() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;

    // Shows a balloon, replacing one still shown. Title and text longer
    // than the notification area shows are cut.
    void showBalloon(const QString &title, const QString &text, Icon icon, int timeoutSeconds);

signals:
    // The icon was clicked with the primary button.
    void clicked();
    // A balloon was clicked.
    void balloonClicked();

protected:
    virtual void showMessage(const QString &title, const QString &text, Icon icon, int timeoutMs) = 0;
};

// The notifier on QSystemTrayIcon.
class SystemTrayNotifier final : public Notifier
{
    Q_OBJECT
public:
    explicit SystemTrayNotifier(QObject *parent = nullptr);

    bool isAvailable() const override;
    void setToolTip(const QString &text) override;
    QString toolTip() const override;
    void setContextMenu(QMenu *menu) override;
    QMenu *contextMenu() const override;
    void setVisible(bool visible) override;
    bool isVisible() const override;

protected:
    void showMessage(const QString &title, const QString &text, Icon icon, int timeoutMs) override;

private:
    QSystemTrayIcon *m_icon;
};

}  // namespace vlm::tray
