#pragma once
#include "KeyEvent.h"

#include <QList>
#include <functional>

// A key the tap swallows, with the modifiers it comes with (KeyFlag bits).
struct TapKey {
    int keyCode = -1;
    quint64 modifiers = 0;
    bool operator==(const TapKey&) const = default;
};

// Swallows Esc and the digit row while asked to, on its own thread ("TaviEscTap").
// Each key (with each modifier group it may come with) is taken on its own, so a key
// another program holds costs that key only.
class EventTap {
public:
    // On the tap's thread: each swallowed key-down, then its key-up, which comes once the
    // key no longer holds the keyboard (synthetic keys sent before that do not arrive).
    // Auto-repeats of a held key are swallowed without a call.
    using Handler = std::function<void(const KeyEvent&)>;
    // On the tap's thread: every key another program holds, each time that list changes.
    using RefusedHandler = std::function<void(const QList<TapKey>&)>;
    virtual ~EventTap() = default;
    // False when no tap can exist at all (no display); callers retry later.
    virtual bool start(Handler) { return false; }
    virtual void stop() {}
    // False when the tap is not running (its display may have gone since start).
    virtual bool isRunning() const { return false; }
    // Ignored when unsupported.
    virtual void setSwallowEscape(bool) {}
    // Ignored when unsupported.
    virtual void setSwallowDigits(bool) {}
    // The modifiers the digits are pressed with (the arming key's); ignored when unsupported.
    virtual void setDigitModifiers(quint64) {}
    // Set before start; never called when unsupported.
    virtual void setRefusedHandler(RefusedHandler) {}
    // Tries the keys other programs held once more; ignored when unsupported.
    virtual void retryRefused() {}
};
