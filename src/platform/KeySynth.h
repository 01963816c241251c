#pragma once
#include <QtGlobal>

// Synthetic keyboard events posted to whatever has the focus.
class KeySynth {
public:
    virtual ~KeySynth() = default;
    // False when events cannot be synthesised here.
    virtual bool available() { return false; }
    // False (nothing posted) when unsupported or the key has no mapping.
    virtual bool post(int macKeyCode, bool down, quint64 flags) { (void)macKeyCode; (void)down; (void)flags; return false; }
};
