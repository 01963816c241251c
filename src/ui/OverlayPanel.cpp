#include "OverlayPanel.h"

#include "OverlayCard.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QShowEvent>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// Whether a compositing manager draws translucent windows on this X screen. Without
// one, the transparent corners would show as black, so the window is cut to the card.
bool x11Compositing()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    const Atom sel = XInternAtom(dpy, name.constData(), False);
    return XGetSelectionOwner(dpy, sel) != None;
}

// Keeps the panel out of task bars and pagers. Only valid before the window is mapped;
// window managers drop the state when a window is withdrawn, so it is set on every show.
void x11SkipTaskbar(WId window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (!dpy || !window)
        return;
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom wanted[] = {XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};
    XChangeProperty(dpy, Window(window), state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(wanted), 2);
    XFlush(dpy);
}
} // namespace

OverlayPanel::OverlayPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_card(new OverlayCard(this))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("TaviMac Overlay"));
    resize(240, 48);
    m_card->setGeometry(0, 0, 240, 48);
}

void OverlayPanel::setContentSize(int width, int height, int bottomGap)
{
    resize(width, height);
    m_card->setGeometry(0, 0, width, height);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const int x = avail.x() + (avail.width() - width) / 2;
    const int y = avail.y() + avail.height() - bottomGap - height;
    move(x, y);
}

void OverlayPanel::orderFront()
{
    if (!isVisible())
        show();
    raise();
}

void OverlayPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

void OverlayPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Window managers keep notifications above and out of the focus chain; Qt applies
        // the type only to a window that exists already.
        setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
        if (!event->spontaneous())
            x11SkipTaskbar(winId());
    }
    updateShape();
}

void OverlayPanel::updateShape()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !isVisible())
        return;
    if (x11Compositing()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), OverlayCard::kRadius, OverlayCard::kRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}
