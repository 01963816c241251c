#include "X11Display.h"
#include "X11TopLevelWindows.h"
#include "../DisplayLoss.h"

#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QtGui/qguiapplication_platform.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
Display* g_display = nullptr;
std::once_flag g_once;

int ignoreErrors(Display*, XErrorEvent*)
{
    // Windows vanish between listing and reading them; that is not worth a crash.
    return 0;
}

// The connections we opened ourselves. Xlib's answer to a lost server is exit() on the
// thread that noticed, which runs exit-time destructors there (threads joined, locks
// taken) and can hang the process for good; ours fail their calls instead.
constexpr int kSlots = 32;
std::atomic<Display*> g_ours[kSlots];
std::atomic<bool> g_broken[kSlots];

int slotOf(Display* d)
{
    for (int i = 0; i < kSlots; ++i)
        if (g_ours[i].load() == d)
            return i;
    return -1;
}

bool onMainThread()
{
    return gettid() == getpid();
}

// Xlib calls this after the I/O error handler, still holding the display's user lock.
[[maybe_unused]] void carryOn(Display* d, void*)
{
    if (!DisplayLoss::hasHandler()) {
        // Nobody winds the program down: end it as Xlib would, minus the destructors
        // when this is not the main thread.
        if (onMainThread())
            std::exit(1);
        _exit(1);
    }
    // Other threads waiting for this display may go on; their calls fail at once.
    XUnlockDisplay(d);
}

int onIoError(Display* d)
{
    const int slot = slotOf(d);
    if (slot >= 0)
        g_broken[slot] = true;
    DisplayLoss::notice();
#ifdef TAVI_HAVE_XIO_EXIT_HANDLER
    if (slot >= 0)
        return 0;
#endif
    if (onMainThread()) {
        // Xlib exits from here, as Qt does when its own connection breaks; once exit has
        // begun, a second exit() would run the destructors again.
        if (!DisplayLoss::exiting())
            return 0;
        _exit(1);
    }
    // Someone else's connection on another thread: returning would exit() here. Keep this
    // thread out of the way; the app quits around it and is ended outright if that stalls.
    if (!DisplayLoss::hasHandler())
        _exit(1);
    for (;;)
        pause();
}

Display* openOwn()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
#ifdef TAVI_HAVE_XIO_EXIT_HANDLER
    for (int i = 0; i < kSlots; ++i) {
        Display* expected = nullptr;
        if (g_ours[i].compare_exchange_strong(expected, d)) {
            g_broken[i] = false;
            XSetIOErrorExitHandler(d, carryOn, nullptr);
            break;
        }
    }
#endif
    return d;
}

// The connections a hang-up is looked for on: ours and the toolkit's.
std::vector<int> g_watched; // written once, before anything reads it

bool anyHungUp()
{
    if (g_display && X11Display::broken(g_display))
        return true;
    std::vector<pollfd> fds;
    for (int fd : g_watched)
        fds.push_back({fd, POLLRDHUP, 0});
    if (fds.empty() && g_display)
        fds.push_back({ConnectionNumber(g_display), POLLRDHUP, 0});
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0)
        return false;
    for (const pollfd& p : fds)
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
            return true;
    return false;
}

// Every connection to the server hangs up at once when it goes. Waiting for that alone
// (ordinary events wake nobody here) tells the app before the toolkit, whose answer is
// exit() from the main thread, ends the process.
void watchConnections()
{
    std::vector<pollfd> fds;
    if (g_display)
        fds.push_back({ConnectionNumber(g_display), POLLRDHUP, 0});
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>())
            if (Display* toolkit = x11->display())
                fds.push_back({ConnectionNumber(toolkit), POLLRDHUP, 0});
    if (fds.empty())
        return;
    for (const pollfd& p : fds)
        g_watched.push_back(p.fd);
    std::thread([fds]() mutable {
        pthread_setname_np(pthread_self(), "TaviXWatch");
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (const pollfd& p : fds) {
                if (p.revents & POLLNVAL)
                    return; // closed on the way out
                if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                    DisplayLoss::notice();
                    return;
                }
            }
        }
    }).detach();
}

} // namespace

Display* X11Display::shared()
{
    std::call_once(g_once, [] {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        XInitThreads();
        XSetIOErrorHandler(onIoError);
        DisplayLoss::setProbe(anyHungUp);
        g_display = openOwn();
        if (g_display) {
            XSetErrorHandler(ignoreErrors);
            DisplayLoss::setWatcher(watchConnections);
        }
    });
    return g_display;
}

Display* X11Display::openConnection()
{
    return available() ? openOwn() : nullptr;
}

void X11Display::closeConnection(Display* d)
{
    if (!d)
        return;
    const int slot = slotOf(d);
    XCloseDisplay(d);
    if (slot >= 0)
        g_ours[slot] = nullptr;
}

void X11Display::abandonConnection(Display* d)
{
    if (const int slot = slotOf(d); slot >= 0)
        g_ours[slot] = nullptr;
}

bool X11Display::broken(Display* d)
{
    const int slot = slotOf(d);
    return slot >= 0 && g_broken[slot];
}

void X11Display::reportLost()
{
    DisplayLoss::notice();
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

bool X11Display::hasProperty(Display* d, XID w, unsigned long prop)
{
    if (prop == None)
        return false;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d, w, prop, 0, 1, False, AnyPropertyType, &actual, &format, &n, &after, &data) == Success && actual != None;
    if (data)
        XFree(data);
    return found;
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
