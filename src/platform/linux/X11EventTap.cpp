#include "X11EventTap.h"

#include "X11Display.h"
#include "X11KeyMap.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <set>
#include <vector>

// Xlib names a type KeyCode; ours is a namespace.
#define KeyCode XlibKeyCode
#include <X11/XKBlib.h>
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
// Modifiers Esc may come with while a dictation runs. The digits come with the arming
// key's modifier alone.
const unsigned int kEscGroups[] = {0, ShiftMask, ControlMask, Mod1Mask, Mod4Mask};

// One key with one modifier group, in all its lock variants.
struct Combo {
    int mac;
    unsigned int mods;
    auto operator<=>(const Combo&) const = default;
};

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

unsigned int maskOf(quint64 flags)
{
    unsigned int m = 0;
    if (flags & KeyFlag::Shift) m |= ShiftMask;
    if (flags & KeyFlag::Control) m |= ControlMask;
    if (flags & KeyFlag::Option) m |= Mod1Mask;
    if (flags & KeyFlag::Command) m |= Mod4Mask;
    return m;
}

void ungrab(Display* d, const Combo& c)
{
    const int keycode = X11KeyMap::x11FromMac(c.mac);
    for (unsigned int lock : kLockVariants)
        XUngrabKey(d, keycode, c.mods | lock, DefaultRootWindow(d));
}

// All lock variants or none: a key swallowed only with Caps Lock off would puzzle anyone.
bool grab(Display* d, const Combo& c)
{
    const int keycode = X11KeyMap::x11FromMac(c.mac);
    t_badAccess = false;
    for (unsigned int lock : kLockVariants)
        XGrabKey(d, keycode, c.mods | lock, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    const bool ok = !t_badAccess;
    t_badAccess = false;
    if (!ok)
        ungrab(d, c); // only ours are released; the other client keeps its own
    return ok;
}

std::vector<Combo> escCombos()
{
    std::vector<Combo> out;
    if (X11KeyMap::x11FromMac(kEscape) >= 0)
        for (unsigned int g : kEscGroups)
            out.push_back({kEscape, g});
    return out;
}

std::vector<Combo> digitCombos(unsigned int mask)
{
    std::vector<Combo> out;
    for (int c : kDigits)
        if (X11KeyMap::x11FromMac(c) >= 0)
            out.push_back({c, mask});
    return out;
}

// Without detectable auto-repeat a held key arrives as release/press pairs with one time.
bool isRepeatRelease(Display* d, const XEvent& release)
{
    if (XEventsQueued(d, QueuedAfterReading) == 0)
        return false;
    XEvent next;
    XPeekEvent(d, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.xkey.keycode || next.xkey.time != release.xkey.time)
        return false;
    XNextEvent(d, &next);
    return true;
}
} // namespace

// Right Command, the default arming key, is Super.
X11EventTap::X11EventTap()
    : m_digitMask(Mod4Mask)
{
}

X11EventTap::~X11EventTap()
{
    stop();
}

bool X11EventTap::start(Handler handler)
{
    if (m_running)
        return true;
    collect(); // a tap whose connection broke leaves its thread to collect
    if (!X11Display::available() || X11Display::broken(X11Display::shared()))
        return false;
    installErrorHandler();
    Display* d = X11Display::openConnection();
    if (!d)
        return false;
    if (!m_wake.open()) {
        X11Display::closeConnection(d);
        return false;
    }
    m_stopping = false;
    m_escApplied = false;
    m_digitsApplied = false;
    {
        std::lock_guard<std::mutex> l(m_refusedMutex);
        m_refused.clear();
    }
    m_running = true;
    m_thread = std::thread([this, d, h = std::move(handler)]() mutable { run(d, std::move(h)); });
    return true;
}

void X11EventTap::stop()
{
    m_stopping = true;
    m_wake.wake();
    collect();
}

void X11EventTap::collect()
{
    // Moved out first, so a stop() reached again from inside this one finds nothing to do.
    std::thread t = std::move(m_thread);
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
    m_wake.close();
    m_running = false;
}

void X11EventTap::setSwallowEscape(bool on)
{
    if (m_wantEsc.exchange(on) != on)
        m_wake.wake();
}

void X11EventTap::setSwallowDigits(bool on)
{
    if (m_wantDigits.exchange(on) != on)
        m_wake.wake();
}

void X11EventTap::setDigitModifiers(quint64 flags)
{
    const unsigned int mask = maskOf(flags);
    if (m_digitMask.exchange(mask) != mask)
        m_wake.wake();
}

void X11EventTap::setRefusedHandler(RefusedHandler handler)
{
    m_onRefused = std::move(handler);
}

void X11EventTap::retryRefused()
{
    m_retry = true;
    m_wake.wake();
}

QList<TapKey> X11EventTap::refusedKeys() const
{
    std::lock_guard<std::mutex> l(m_refusedMutex);
    return m_refused;
}

void X11EventTap::run(Display* d, Handler handler)
{
    pthread_setname_np(pthread_self(), "TaviEscTap");
    t_tapDisplay = d;
    const RefusedHandler onRefused = m_onRefused;
    // A held key then repeats as presses alone, and its one release is the real one.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(d, True, &detectable);

    const int fd = ConnectionNumber(d);
    std::set<Combo> held, refused, tried;
    std::set<unsigned int> down; // keys that went down under one of our grabs
    QList<TapKey> reported;
    unsigned int lastMask = ~0u;
    bool lost = false;
    while (!m_stopping) {
        m_wake.drain();

        const bool wantEsc = m_wantEsc, wantDigits = m_wantDigits;
        const unsigned int mask = m_digitMask;
        bool probeAll = mask != lastMask; // the first turn, and whenever the digits' group changes
        lastMask = mask;
        const bool retry = m_retry.exchange(false);

        const std::vector<Combo> esc = escCombos(), digits = digitCombos(mask);
        std::vector<Combo> all = esc;
        all.insert(all.end(), digits.begin(), digits.end());
        std::set<Combo> desired;
        if (wantEsc)
            desired.insert(esc.begin(), esc.end());
        if (wantDigits)
            desired.insert(digits.begin(), digits.end());

        for (auto it = held.begin(); it != held.end();) {
            if (desired.count(*it)) {
                ++it;
            } else {
                ungrab(d, *it);
                it = held.erase(it);
            }
        }
        // A key is tried once each time it is wanted; one refused is tried again only when
        // asked, not on every wake-up while it stays wanted.
        for (auto it = tried.begin(); it != tried.end();)
            it = desired.count(*it) ? std::next(it) : tried.erase(it);
        for (const Combo& c : desired) {
            if (held.count(c) || tried.count(c))
                continue;
            tried.insert(c);
            if (grab(d, c)) {
                held.insert(c);
                refused.erase(c);
            } else {
                refused.insert(c);
            }
        }
        // Learn which keys are taken before anyone needs them, and look again when asked.
        if (probeAll || retry) {
            for (const Combo& c : all) {
                if (held.count(c) || (!probeAll && !refused.count(c)))
                    continue;
                if (!grab(d, c)) {
                    refused.insert(c);
                    continue;
                }
                refused.erase(c);
                if (desired.count(c))
                    held.insert(c);
                else
                    ungrab(d, c);
            }
        }
        for (auto it = refused.begin(); it != refused.end();)
            it = std::find(all.begin(), all.end(), *it) == all.end() ? refused.erase(it) : std::next(it);
        XFlush(d);
        if (X11Display::broken(d)) {
            lost = true;
            break;
        }
        m_escApplied = wantEsc && std::any_of(esc.begin(), esc.end(), [&](const Combo& c) { return held.count(c) > 0; });
        m_digitsApplied = wantDigits && std::any_of(digits.begin(), digits.end(), [&](const Combo& c) { return held.count(c) > 0; });

        QList<TapKey> now;
        for (const Combo& c : refused)
            now.append(TapKey{c.mac, flagsOf(c.mods)});
        if (now != reported) {
            reported = now;
            {
                std::lock_guard<std::mutex> l(m_refusedMutex);
                m_refused = now;
            }
            if (onRefused)
                onRefused(now);
        }

        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != KeyPress && ev.type != KeyRelease)
                continue;
            const unsigned int keycode = ev.xkey.keycode;
            if (ev.type == KeyPress) {
                if (!down.insert(keycode).second)
                    continue; // an auto-repeat: swallowed by the grab, nothing to report
            } else {
                if (!detectable && isRepeatRelease(d, ev))
                    continue;
                // The grab this key started ends with its release; report it only now.
                if (down.erase(keycode) == 0)
                    continue;
            }
            KeyEvent e;
            e.type = ev.type == KeyPress ? KeyEvent::Type::KeyDown : KeyEvent::Type::KeyUp;
            e.keyCode = X11KeyMap::macFromX11(int(keycode));
            e.flags = flagsOf(ev.xkey.state);
            if (e.keyCode >= 0 && handler)
                handler(e);
        }
        if (X11Display::broken(d)) {
            lost = true;
            break;
        }
        const X11WakePipe::Wait w = m_wake.wait(fd);
        if (w == X11WakePipe::Wait::Error)
            break;
        if (w == X11WakePipe::Wait::ConnectionLost) {
            lost = true;
            X11Display::reportLost();
            break;
        }
    }
    // Whatever happened, no key stays grabbed behind a tap that is not running.
    if (!lost) {
        for (const Combo& c : held)
            ungrab(d, c);
        XSync(d, False);
    }
    m_escApplied = false;
    m_digitsApplied = false;
    t_tapDisplay = nullptr;
    if (lost)
        X11Display::abandonConnection(d);
    else
        X11Display::closeConnection(d);
    m_running = false;
}
