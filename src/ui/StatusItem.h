#pragma once
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>


class QSystemTrayIcon;

// The status icon in the system tray and its menu. A tray icon has no title beside it,
// so the name goes into the tool tip, and the highlight puts the icon on yellow.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(const QString& iconPath, QObject* parent = nullptr);
    ~StatusItem() override;

    // Takes the menu; the one it replaces goes once control is back in the event loop,
    // so a replacement from inside one of its actions is safe.
    void setMenu(QMenu* menu);
    QMenu* menu() const { return m_menu; }

    void setHighlight(bool on);
    bool highlighted() const { return m_highlighted; }
    void setToolTip(const QString& text);
    QString toolTip() const;
    // The icon's rectangle on screen; none without a tray or when the tray does not say.
    std::optional<QRect> screenRect() const;
    bool trayAvailable() const;

    static QIcon highlightedIcon(const QIcon& plain);

signals:
    // The menu is about to open (by either button).
    void menuWillOpen();

private:
    QSystemTrayIcon* m_tray;
    QPointer<QMenu> m_menu;
    QIcon m_plain;
    QIcon m_highlight;
    bool m_highlighted = false;
};
