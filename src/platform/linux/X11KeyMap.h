#pragma once
#include <QtGlobal>

// Physical keys between X11 keycodes (xkb evdev: Linux evdev code + 8) and the macOS key
// codes used above the seam: Option = Alt, Command = Super, Control = Control.
//
// Keys a Mac keyboard has keep Apple's virtual key code. Keys only a PC keyboard has
// (Print Screen, Scroll Lock, Pause, F21-F24 and anything else the server reports) get
// a code of our own outside Apple's range: OwnCodeBase + the Linux evdev code, so each
// physical key has one stable code that settings can keep.
class X11KeyMap {
public:
    struct Entry {
        int macCode;
        int x11Keycode;
        const char* keysym; // the key's unshifted keysym on a US layout
        int qtKey;          // the Qt key our windows see for it; 0 when it shares one (keypad, right-hand modifiers)
    };
    static constexpr int OwnCodeBase = 0x100;

    // Every named key, one entry per key.
    static const Entry* begin();
    static const Entry* end();
    // The entry of a macOS key code; null for codes outside the table.
    static const Entry* entryForMac(int macCode);
    // -1 when the keycode is outside X11's 8..255.
    static int macFromX11(int x11Keycode);
    // -1 when no X11 keycode has this code.
    static int x11FromMac(int macCode);
    // The code of a Qt key (events without a scan code); -1 when unknown.
    static int macFromQtKey(int qtKey);
};
