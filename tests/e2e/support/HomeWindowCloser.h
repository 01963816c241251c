#pragma once
// TaviMac opens its home window at launch, and with it takes the keyboard focus. A test
// that types into another application closes that window first, as a user would, before
// it gives that application the focus.
#include <QByteArray>
#include <QList>
#include <QTest>

#define KeyCode XlibKeyCode
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef KeyCode

namespace HomeWindowCloser {

inline QByteArray utf8Property(Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 256, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success && data && format == 8)
        out = QByteArray(reinterpret_cast<char*>(data), int(count));
    if (data)
        XFree(data);
    return out;
}

inline qint64 windowPid(Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && format == 32 && count == 1)
        pid = qint64(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// The viewable top-level windows of pid titled "音豆".
inline QList<Window> homeWindows(Display* d, qint64 pid)
{
    QList<Window> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
            continue;
        if (windowPid(d, children[i]) == pid && utf8Property(d, children[i], "_NET_WM_NAME") == QByteArray("音豆"))
            out << children[i];
    }
    if (children)
        XFree(children);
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
