#include "X11EventTap.h"

#include "X11Display.h"
#include "X11KeyMap.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// Xlib names a type KeyCode; ours is a namespace.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#undef KeyCode

namespace {
// The grab of a key is refused with BadAccess when another client holds it. Errors are
// reported on the thread that reads the reply, which for the tap's connection is always
// the thread working on it.
thread_local Display* t_tapDisplay = nullptr;
thread_local bool t_badAccess = false;
XErrorHandler g_previous = nullptr;
std::once_flag g_handlerOnce;

int tapErrorHandler(Display* d, XErrorEvent* e)
{
    if (d == t_tapDisplay && d) {
        if (e->error_code == BadAccess && e->request_code == X_GrabKey)
            t_badAccess = true;
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

void installErrorHandler()
{
    std::call_once(g_handlerOnce, [] { g_previous = XSetErrorHandler(tapErrorHandler); });
}

const int kEscape = 53;
const int kDigits[] = {18, 19, 20, 21, 23, 22, 26, 28, 25, 29};

// Lock states the grab must not depend on.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Modifiers a key may come with while it must be swallowed (the arming key is held with
// the digits). The plain group must succeed; the others are kept where nobody else has them.
const unsigned int kModifierGroups[] = {0, ShiftMask, ControlMask, Mod1Mask, Mod4Mask};

// False when another client holds the plain grab.
bool grabKey(Display* d, int macCode)
{
    const int keycode = X11KeyMap::x11FromMac(macCode);
    const Window root = DefaultRootWindow(d);
    bool plainOk = true;
    for (unsigned int group : kModifierGroups) {
        t_badAccess = false;
        for (unsigned int lock : kLockVariants)
            XGrabKey(d, keycode, group | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        if (t_badAccess && group == 0)
            plainOk = false;
    }
    t_badAccess = false;
    return plainOk;
}

void ungrabKey(Display* d, int macCode)
{
    const int keycode = X11KeyMap::x11FromMac(macCode);
    const Window root = DefaultRootWindow(d);
    for (unsigned int group : kModifierGroups)
        for (unsigned int lock : kLockVariants)
            XUngrabKey(d, keycode, group | lock, root);
    XSync(d, False);
}

bool grabKeys(Display* d, bool esc, bool digits)
{
    bool ok = true;
    if (esc)
        ok = grabKey(d, kEscape) && ok;
    if (digits)
        for (int c : kDigits)
            ok = grabKey(d, c) && ok;
    return ok;
}

void ungrabKeys(Display* d, bool esc, bool digits)
{
    if (esc)
        ungrabKey(d, kEscape);
    if (digits)
        for (int c : kDigits)
            ungrabKey(d, c);
}

quint64 flagsOf(unsigned int state)
{
    quint64 f = 0;
    if (state & ShiftMask) f |= KeyFlag::Shift;
    if (state & LockMask) f |= KeyFlag::CapsLock;
    if (state & ControlMask) f |= KeyFlag::Control;
    if (state & Mod1Mask) f |= KeyFlag::Option;
    if (state & Mod4Mask) f |= KeyFlag::Command;
    return f;
}
} // namespace

X11EventTap::~X11EventTap()
{
    stop();
}

bool X11EventTap::start(Handler handler)
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    if (m_running)
        return true;
    join(); // a tap that failed earlier leaves its thread to collect
    if (!X11Display::available())
        return false;
    installErrorHandler();
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    // Try the grabs once here so a key held by another client fails the start itself.
    t_tapDisplay = d;
    const bool ok = grabKeys(d, true, true);
    ungrabKeys(d, true, true);
    t_tapDisplay = nullptr;
    if (!ok || !m_wake.open()) {
        XCloseDisplay(d);
        return false;
    }
    m_display = d;
    m_stopping = false;
    m_escApplied = false;
    m_digitsApplied = false;
    m_running = true;
    m_thread = std::thread([this, h = std::move(handler)]() mutable { run(std::move(h)); });
    return true;
}

void X11EventTap::stop()
{
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_stopping = true;
    wake();
    join();
    m_running = false;
}

void X11EventTap::join()
{
    if (!m_thread.joinable())
        return;
    m_thread.join();
    XCloseDisplay(m_display);
    m_display = nullptr;
    m_wake.close();
}

void X11EventTap::wake()
{
    m_wake.wake();
}

void X11EventTap::setSwallowEscape(bool on)
{
    if (m_wantEsc.exchange(on) != on)
        wake();
}

void X11EventTap::setSwallowDigits(bool on)
{
    if (m_wantDigits.exchange(on) != on)
        wake();
}

void X11EventTap::run(Handler handler)
{
    pthread_setname_np(pthread_self(), "TaviEscTap");
    Display* d = m_display;
    t_tapDisplay = d;
    const int fd = ConnectionNumber(d);
    bool failed = false, lost = false;
    while (!m_stopping && !failed) {
        m_wake.drain();

        const bool esc = m_wantEsc, digits = m_wantDigits;
        if (esc != m_escApplied) {
            if (esc && !grabKeys(d, true, false))
                failed = true;
            else if (!esc)
                ungrabKeys(d, true, false);
            m_escApplied = esc && !failed;
        }
        if (!failed && digits != m_digitsApplied) {
            if (digits && !grabKeys(d, false, true))
                failed = true;
            else if (!digits)
                ungrabKeys(d, false, true);
            m_digitsApplied = digits && !failed;
        }
        if (failed)
            break;

        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != KeyPress)
                continue;
            KeyEvent e;
            e.type = KeyEvent::Type::KeyDown;
            e.keyCode = X11KeyMap::macFromX11(int(ev.xkey.keycode));
            e.flags = flagsOf(ev.xkey.state);
            const bool isDigit = e.keyCode != kEscape && e.keyCode >= 0;
            if ((e.keyCode == kEscape && m_escApplied) || (isDigit && m_digitsApplied)) {
                if (handler)
                    handler(e);
            }
        }
        const X11WakePipe::Wait w = m_wake.wait(fd);
        if (w == X11WakePipe::Wait::Error)
            break;
        if (w == X11WakePipe::Wait::ConnectionLost)
            failed = lost = true;
    }
    // Whatever happened, no key stays grabbed behind a tap that is not running.
    if (!lost)
        ungrabKeys(d, true, true);
    m_escApplied = false;
    m_digitsApplied = false;
    t_tapDisplay = nullptr;
    m_running = false;
}
