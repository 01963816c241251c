#include "XTestKeySynth.h"
#include "X11Display.h"
#include "X11KeyMap.h"

#include <chrono>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {
// Pressed in this order, released in reverse. KeyEvent.h's names clash with Xlib's
// KeyCode type, hence the bare values: KeyFlag bits and left-hand macOS key codes.
constexpr struct { quint64 flag; int mac; } kModifiers[] = {
    {0x40000, 59},  // Control
    {0x20000, 56},  // Shift
    {0x80000, 58},  // Option
    {0x100000, 55}, // Command
};

// A longer backlog than any chord leaves means nobody reads the ledger.
constexpr size_t kLedgerCap = 256;

int lookup(Display* d, int mac)
{
    for (const X11KeyMap::Entry* e = X11KeyMap::begin(); e != X11KeyMap::end(); ++e) {
        if (e->macCode != mac)
            continue;
        // Through the keysym, so a shortcut letter follows the layout as it does when typed.
        const KeySym sym = e->keysym ? XStringToKeysym(e->keysym) : NoSymbol;
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        return code ? int(code) : e->x11Keycode;
    }
    return 0;
}

// Every key event we post goes through here, noted before it can come back.
void fake(Display* d, int code, bool down)
{
    XTestKeySynth::ledger().note(code, down, XTestKeySynth::Ledger::nowMs());
    XTestFakeKeyEvent(d, unsigned(code), down ? True : False, CurrentTime);
}

// Modifier keys the user is still holding (the dictation hotkey at a double tap, the
// quick-reply key while a phrase goes out) would turn Ctrl+V into Alt+Ctrl+V or
// Super+Ctrl+V. Release those the chord does not ask for, as xdotool's
// --clearmodifiers does; they are not pressed again. The keyboard monitor does not
// report these releases, so the user's own release later is the one it reports.
void releaseHeldModifiers(Display* d, quint64 wanted)
{
    char keys[32];
    XQueryKeymap(d, keys);
    static constexpr struct { quint64 flag; int mac; } kHeld[] = {
        {0x40000, 59}, {0x40000, 62}, // Control left, right
        {0x20000, 56}, {0x20000, 60}, // Shift
        {0x80000, 58}, {0x80000, 61}, // Option
        {0x100000, 55}, {0x100000, 54}, // Command
    };
    for (const auto& m : kHeld) {
        if (wanted & m.flag)
            continue;
        const int code = lookup(d, m.mac);
        if (code > 0 && code < 256 && (keys[code / 8] & (1 << (code % 8))))
            fake(d, code, false);
    }
}

// Server times are 32-bit milliseconds that wrap.
bool after(quint32 a, quint32 b)
{
    return qint32(a - b) > 0;
}
} // namespace

bool XTestKeySynth::available()
{
    return X11Display::hasXTest();
}

int XTestKeySynth::x11Keycode(int macKeyCode)
{
    Display* d = X11Display::shared();
    if (!d)
        return 0;
    X11Display::Lock lock;
    return lookup(d, macKeyCode);
}

bool XTestKeySynth::post(int macKeyCode, bool down, quint64 flags)
{
    if (!available())
        return false;
    Display* d = X11Display::shared();
    X11Display::Lock lock;
    const int key = lookup(d, macKeyCode);
    if (!key)
        return false;
    int mods[4];
    int n = 0;
    for (const auto& m : kModifiers)
        if ((flags & m.flag) && m.mac != macKeyCode)
            if (const int k = lookup(d, m.mac))
                mods[n++] = k;
    if (down) {
        const bool modifierKey = macKeyCode >= 54 && macKeyCode <= 62; // right Command .. right Control
        if (!modifierKey)
            releaseHeldModifiers(d, flags);
        for (int i = 0; i < n; ++i)
            fake(d, mods[i], true);
        fake(d, key, true);
    } else {
        fake(d, key, false);
        for (int i = n - 1; i >= 0; --i)
            fake(d, mods[i], false);
    }
    XFlush(d);
    return true;
}

XTestKeySynth::Ledger& XTestKeySynth::ledger()
{
    static Ledger instance;
    return instance;
}

qint64 XTestKeySynth::Ledger::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void XTestKeySynth::Ledger::expire(qint64 nowMs)
{
    while (!m_entries.empty() && (nowMs - m_entries.front().postedMs > kWindowMs || m_entries.size() > kLedgerCap))
        m_entries.pop_front();
}

void XTestKeySynth::Ledger::note(int x11Keycode, bool down, qint64 nowMs)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_entries.push_back({x11Keycode, down, nowMs});
    expire(nowMs);
}

bool XTestKeySynth::Ledger::takeRaw(int x11Keycode, bool down, quint32 serverTime, qint64 nowMs)
{
    std::lock_guard<std::mutex> l(m_mutex);
    expire(nowMs);
    bool ours = false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->rawTaken || it->keycode != x11Keycode || it->down != down)
            continue;
        ours = true;
        if (it->localTaken) {
            m_entries.erase(it);
        } else {
            it->rawTaken = true;
            it->rawTime = serverTime;
        }
        break;
    }
    if (!m_rawSeen || after(serverTime, m_rawTime))
        m_rawTime = serverTime;
    m_rawSeen = true;
    return ours;
}

void XTestKeySynth::Ledger::rawReached(quint32 serverTime)
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_rawSeen || after(serverTime, m_rawTime))
        m_rawTime = serverTime;
    m_rawSeen = true;
}

void XTestKeySynth::Ledger::setRawRunning(bool on)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_rawRunning = on;
    m_rawSeen = false;
}

bool XTestKeySynth::Ledger::takeLocal(int x11Keycode, bool down, quint32 serverTime, qint64 nowMs)
{
    std::lock_guard<std::mutex> l(m_mutex);
    expire(nowMs);
    auto matches = [&](const Entry& e) { return !e.localTaken && e.keycode == x11Keycode && e.down == down; };
    auto take = [this](std::deque<Entry>::iterator it) {
        if (it->rawTaken)
            m_entries.erase(it);
        else
            it->localTaken = true;
        return true;
    };
    // The system-wide stream already matched this very event.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (matches(*it) && it->rawTaken && it->rawTime == serverTime)
            return take(it);
    // It has read past this event without claiming it: the event is the user's.
    if (m_rawRunning && m_rawSeen && after(m_rawTime, serverTime))
        return false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (matches(*it) && !it->rawTaken)
            return take(it);
    return false;
}
