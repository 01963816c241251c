/*
 * Wraps a system tray icon with a replaceable menu and a highlighted copy of its icon. The
 * constructor builds the highlighted icon once from the plain one, and setHighlight only swaps
 * which of the two is shown. The menu is held through a QPointer, so a menu deleted elsewhere
 * reads as null, and its aboutToShow is forwarded as menuWillOpen.
 */
#include "StatusItem.h"

#include "CalloutView.h"

#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

StatusItem::StatusItem(const QString& iconPath, QObject* parent)
    : QObject(parent), m_tray(new QSystemTrayIcon(this)), m_plain(iconPath)
{
    m_highlight = highlightedIcon(m_plain);
    m_tray->setIcon(m_plain);
    m_tray->setToolTip(QStringLiteral(" 音豆"));
    // XEmbed trays report a left click only as a trigger; it opens the menu too.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // A trigger with no menu set, or with the menu already showing, does nothing; otherwise
        // the menu pops up at the mouse pointer.
        if (why == QSystemTrayIcon::Trigger && m_menu && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });
    m_tray->show();
}

StatusItem::~StatusItem()
{
    // A menu cannot be a child of a non-widget, so it is ours to delete.
    delete m_menu.data();
}

void StatusItem::setMenu(QMenu* menu)
{
    if (m_menu)
        m_menu->deleteLater();
    m_menu = menu;
    connect(menu, &QMenu::aboutToShow, this, &StatusItem::menuWillOpen);
    m_tray->setContextMenu(menu);
}

void StatusItem::setHighlight(bool on)
{
    if (on == m_highlighted)
        return;
    m_highlighted = on;
    m_tray->setIcon(on ? m_highlight : m_plain);
}

void StatusItem::setToolTip(const QString& text)
{
    m_tray->setToolTip(text);
}

QString StatusItem::toolTip() const
{
    return m_tray->toolTip();
}

std::optional<QRect> StatusItem::screenRect() const
{
    const QRect r = m_tray->geometry();
    // An invalid or empty geometry means the tray gave no position, so callers get nothing rather
    // than a zero rectangle.
    if (!trayAvailable() || !r.isValid() || r.isEmpty())
        return std::nullopt;
    return r;
}

bool StatusItem::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->isVisible();
}

QIcon StatusItem::highlightedIcon(const QIcon& plain)
{
    QIcon out;
    // One pixmap per common tray size, so each is drawn at its own size rather than scaled: at 32
    // the yellow square has corner radius 6.4 and the plain icon fills a 24 by 24 square inset by
    // 4.
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(CalloutView::fill);
        p.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
        const int inset = size / 8;
        plain.paint(&p, QRect(inset, inset, size - 2 * inset, size - 2 * inset));
        p.end();
        out.addPixmap(pm);
    }
    return out;
}
