/*
 * Reads top-level windows and their properties over a test's own Xlib connection. windowName,
 * atoms and windowPid each fetch one property with XGetWindowProperty and free what it returns.
 * topWindows walks the root's children and keeps the viewable ones a predicate accepts, with X
 * errors silenced for the scan. topWindowNamed and other callers build on it.
 */
#pragma once
// Top-level windows as the X server sees them, read from a test's own connection.
#include <QByteArray>
#include <QList>
#include <QRect>

#include <functional>

// Xlib's KeyCode typedef is renamed only while its headers are read, so the name KeyCode stays
// free for other code in the same unit.
#define KeyCode XlibKeyCode
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef KeyCode

inline QByteArray windowName(Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    QByteArray out;
    // For the UTF-8 string in _NET_WM_NAME, count is in bytes. A window without the property gives
    // an empty array.
    if (XGetWindowProperty(d, w, netName, 0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success && data)
        out = QByteArray(reinterpret_cast<char*>(data), int(count));
    if (data)
        XFree(data);
    return out;
}

inline QList<Atom> atoms(Display* d, Window w, const char* property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QList<Atom> out;
    // Xlib hands format-32 data back as longs, so the buffer reads directly as Atom. At most 64
    // are fetched.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success
        && data && format == 32)
        for (unsigned long i = 0; i < count; ++i)
            out << reinterpret_cast<Atom*>(data)[i];
    if (data)
        XFree(data);
    return out;
}

struct Shown {
    Window window = 0;
    QRect geometry;
};

// Returning 0 makes Xlib go on instead of running its default handler, which ends the process.
inline int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

inline qint64 windowPid(Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    qint64 pid = 0;
    // The pid is read only when it is a single 32-bit CARDINAL. A window without one yields 0.
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && format == 32 && count == 1)
        pid = qint64(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// The mapped top-level windows for which keep() holds. Windows come and go while they are
// looked at: one gone meanwhile is passed over, not a fatal X error.
inline QList<Shown> topWindows(Display* d, const std::function<bool(Window)>& keep)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    QList<Shown> found;
    // Flushing first sends errors from earlier requests to the caller's handler, not to
    // ignoreXError.
    XSync(d, False);
    XErrorHandler previous = XSetErrorHandler(ignoreXError);
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            // The geometry is relative to the root. Under a reparenting manager these children are
            // its frames.
            if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && keep(children[i]))
                found.append(Shown{children[i], QRect(a.x, a.y, a.width, a.height)});
        }
        if (children)
            XFree(children);
    }
    // The second sync makes the scan's errors arrive while they are still ignored, before the old
    // handler returns.
    XSync(d, False);
    XSetErrorHandler(previous);
    return found;
}

// The mapped top-level window with this name, if any.
inline Shown topWindowNamed(Display* d, const QByteArray& name)
{
    // When nothing matches, value(0) gives a default Shown with window 0 and an empty rect.
    return topWindows(d, [&](Window w) { return windowName(d, w) == name; }).value(0);
}

inline Window inputFocus(Display* d)
{
    Window w = 0;
    int revert = 0;
    // Xlib may report None or PointerRoot here instead of a real window.
    XGetInputFocus(d, &w, &revert);
    return w;
}
