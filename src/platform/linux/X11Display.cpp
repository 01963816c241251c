#include "X11Display.h"
#include "X11TopLevelWindows.h"

#include <QFile>
#include <QList>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <mutex>

namespace {
Display* g_display = nullptr;
std::once_flag g_once;

int ignoreErrors(Display*, XErrorEvent*)
{
    // Windows vanish between listing and reading them; that is not worth a crash.
    return 0;
}

} // namespace

Display* X11Display::shared()
{
    std::call_once(g_once, [] {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        XInitThreads();
        g_display = XOpenDisplay(nullptr);
        if (g_display)
            XSetErrorHandler(ignoreErrors);
    });
    return g_display;
}

// Xlib hands 32-bit items back as longs.
QList<unsigned long> X11Display::property32(Display* d, XID w, const char* name, unsigned long type)
{
    QList<unsigned long> out;
    Atom prop = XInternAtom(d, name, True);
    if (prop == None)
        return out;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 4096, False, type, &actual, &format, &n, &after, &data) == Success && data) {
        if (format == 32)
            for (unsigned long i = 0; i < n; ++i)
                out.append(reinterpret_cast<unsigned long*>(data)[i]);
        XFree(data);
    }
    return out;
}

bool X11Display::hasXTest()
{
    Display* d = shared();
    if (!d)
        return false;
    Lock lock;
    int ev = 0, err = 0, major = 0, minor = 0;
    return XTestQueryExtension(d, &ev, &err, &major, &minor);
}

bool X11Display::available()
{
    return shared() != nullptr;
}

X11Display::Lock::Lock()
{
    if (Display* d = shared())
        XLockDisplay(d);
}

X11Display::Lock::~Lock()
{
    if (g_display)
        XUnlockDisplay(g_display);
}

XID X11Display::activeWindow(Display* d)
{
    const auto v = property32(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!v.isEmpty() && v.first())
        return v.first();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus > PointerRoot ? focus : 0;
}

QString X11Display::wmClass(Display* d, XID window)
{
    // The focus may sit on a child of the managed window; walk up to one with a class.
    Window w = window;
    for (int i = 0; i < 8 && w; ++i) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            const QString cls = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (!cls.isEmpty())
                return cls;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &n))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        w = parent;
    }
    return {};
}

qint64 X11Display::windowPid(Display* d, XID window)
{
    const auto v = property32(d, window, "_NET_WM_PID", XA_CARDINAL);
    return v.isEmpty() ? 0 : qint64(v.first());
}

QList<XID> X11Display::clientWindows(Display* d)
{
    QList<XID> out;
    for (unsigned long w : property32(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
        out.append(w);
    // Without a window manager nobody keeps that list; the mapped top-level windows are it.
    if (out.isEmpty())
        for (const auto& w : X11TopLevelWindows::list(d))
            if (w.viewable)
                out.append(w.id);
    return out;
}

QString X11Display::processName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile f(QString("/proc/%1/comm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}
