#pragma once
#include "../KeySynth.h"

// Key events through XTest on the shared display. Modifier flags become real modifier
// key presses around the key (Command = Super, Option = Alt, Control = Control), since
// an X event cannot carry flags of its own.
class XTestKeySynth : public KeySynth {
public:
    bool available() override;
    bool post(int macKeyCode, bool down, quint64 flags) override;
    // The X11 keycode for a macOS key code on the running server's keymap, or 0.
    static int x11Keycode(int macKeyCode);
};
