#pragma once
#include <QtGlobal>

// Physical keys between X11 keycodes (xkb evdev) and the macOS key codes used above the
// seam: Option = Alt, Command = Super, Control = Control.
class X11KeyMap {
public:
    struct Entry {
        int macCode;
        int x11Keycode;
        const char* keysym;
    };
    // Every mapped key, one entry per key.
    static const Entry* begin();
    static const Entry* end();
    // -1 when the keycode is not mapped.
    static int macFromX11(int x11Keycode);
    // -1 when the key code is not mapped.
    static int x11FromMac(int macCode);
};
