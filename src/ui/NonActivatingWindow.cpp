#include "NonActivatingWindow.h"

#include "X11WindowHints.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QShowEvent>

namespace {
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

NonActivatingWindow::NonActivatingWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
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
