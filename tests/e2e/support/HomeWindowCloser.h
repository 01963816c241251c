#pragma once
// TaviMac opens its home window at launch, and with it takes the keyboard focus. A test
// that types into another application closes that window first, as a user would, before
// it gives that application the focus.
#include <QByteArray>
#include <QList>
#include <QTest>

#include "e2e/support/X11Windows.h"

namespace HomeWindowCloser {

// The viewable top-level windows of pid titled "音豆": children of the root, or under a
// reparenting window manager (mutter, KWin) the clients it lists.
inline QList<Window> homeWindows(Display* d, qint64 pid)
{
    const auto mine = [&](Window w) { return windowPid(d, w) == pid && windowName(d, w) == QByteArray("音豆"); };
    QList<Window> out;
    for (const Shown& s : topWindows(d, mine))
        out << s.window;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success && data && format == 32) {
        const auto* clients = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!out.contains(clients[i]) && XGetWindowAttributes(d, clients[i], &a) && a.map_state == IsViewable && mine(clients[i]))
                out << clients[i];
        }
    }
    if (data)
        XFree(data);
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

// Waits for pid's home window, asks it to close (WM_DELETE_WINDOW, as a window manager's
// close button does) and waits until it is gone. False when it never showed or never went.
inline bool close(qint64 pid, int timeoutMs = 30000)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    QList<Window> shown;
    bool ok = QTest::qWaitFor([&] { return !(shown = homeWindows(d, pid)).isEmpty(); }, timeoutMs);
    if (ok) {
        const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
        for (Window w : shown) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(del);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &e);
        }
        XFlush(d);
        ok = QTest::qWaitFor([&] { return homeWindows(d, pid).isEmpty(); }, timeoutMs);
    }
    XCloseDisplay(d);
    return ok;
}

} // namespace HomeWindowCloser
