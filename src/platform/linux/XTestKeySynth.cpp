#include "XTestKeySynth.h"
#include "X11Display.h"
#include "X11KeyMap.h"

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

// Modifier keys the user is still holding (the dictation hotkey at a double tap, the
// quick-reply key while a phrase goes out) would turn Ctrl+V into Alt+Ctrl+V or
// Super+Ctrl+V. Release those the chord does not ask for, as xdotool's
// --clearmodifiers does; they are not pressed again, so no phantom press reaches the
// hotkey logic. The user's physical release later is a harmless no-op.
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
            XTestFakeKeyEvent(d, unsigned(code), False, CurrentTime);
    }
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
            XTestFakeKeyEvent(d, unsigned(mods[i]), True, CurrentTime);
        XTestFakeKeyEvent(d, unsigned(key), True, CurrentTime);
    } else {
        XTestFakeKeyEvent(d, unsigned(key), False, CurrentTime);
        for (int i = n - 1; i >= 0; --i)
            XTestFakeKeyEvent(d, unsigned(mods[i]), False, CurrentTime);
    }
    XFlush(d);
    return true;
}
