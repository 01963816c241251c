#include "NonActivatingWindow.h"

#include "X11WindowHints.h"

#include "platform/Platform.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QShowEvent>

namespace {
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Under Xwayland on a wlroots compositor (sway), every window the window manager maps is
// given the focus, whatever its hints say; only a window it does not manage is left alone.
// mutter and KWin honour the hints, as X11 window managers do.
bool unmanagedHere()
{
    const SessionInfo& s = Platform::get().session();
    return onX11() && s.isWayland() && s.desktop != SessionInfo::Desktop::Gnome && s.desktop != SessionInfo::Desktop::Kde;
}
} // namespace

NonActivatingWindow::NonActivatingWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    if (unmanagedHere())
        setWindowFlag(Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
}

void NonActivatingWindow::setCornerRadius(qreal radius)
{
    m_radius = radius;
    updateShape();
}

void NonActivatingWindow::orderFront()
{
    if (!isVisible())
        show();
    raise();
}

void NonActivatingWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

void NonActivatingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (onX11()) {
        // Window managers keep notifications above and out of the focus chain; Qt applies
        // the type only to a window that exists already.
        setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
        if (!event->spontaneous())
            X11WindowHints::skipTaskbar(winId());
    }
    updateShape();
}

void NonActivatingWindow::updateShape()
{
    if (!onX11() || !isVisible())
        return;
    const QPainterPath path = X11WindowHints::compositing() ? QPainterPath() : outline();
    if (path.isEmpty()) {
        clearMask();
        return;
    }
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QPainterPath NonActivatingWindow::outline() const
{
    QPainterPath path;
    if (m_radius > 0)
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    return path;
}
