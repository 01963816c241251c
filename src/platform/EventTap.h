#pragma once
#include "KeyEvent.h"
#include <functional>

// Swallows Esc and the digit row while asked to, on its own thread ("TaviEscTap").
// The handler runs on that thread for each swallowed key-down.
class EventTap {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~EventTap() = default;
    // False when a tap cannot be installed; callers retry later.
    virtual bool start(Handler) { return false; }
    virtual void stop() {}
    // False when the tap is not running (it may have failed since start).
    virtual bool isRunning() const { return false; }
    // Ignored when unsupported.
    virtual void setSwallowEscape(bool) {}
    // Ignored when unsupported.
    virtual void setSwallowDigits(bool) {}
};
