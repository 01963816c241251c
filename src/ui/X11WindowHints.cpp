/*
 * Talks to the X server through the display connection Qt already holds; without one,
 * compositing() reports true and skipTaskbar does nothing.
 */
#include "X11WindowHints.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
Display* x11Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
} // namespace

bool X11WindowHints::compositing()
{
    Display* dpy = x11Display();
    if (!dpy)
        return true;
    // A compositing manager owns the selection _NET_WM_CM_Sn for screen n, so any owner on the
    // default screen means translucent windows are drawn.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    const Atom sel = XInternAtom(dpy, name.constData(), False);
    return XGetSelectionOwner(dpy, sel) != None;
}

void X11WindowHints::skipTaskbar(WId window)
{
    Display* dpy = x11Display();
    if (!dpy || !window)
        return;
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom wanted[] = {XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False), XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};
    // PropModeAppend adds both atoms to whatever state is already set instead of replacing it;
    // XFlush sends the request now rather than at the next flush.
    XChangeProperty(dpy, Window(window), state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<unsigned char*>(wanted), 2);
    XFlush(dpy);
}
