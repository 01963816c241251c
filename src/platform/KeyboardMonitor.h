#pragma once
#include "KeyEvent.h"
#include <functional>

// Observes key events without consuming them: system-wide and inside our own windows.
// Handlers run on the main thread.
class KeyboardMonitor {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~KeyboardMonitor() = default;
    // False when system-wide monitoring is unavailable; the handler is then never called.
    virtual bool startGlobal(Handler) { return false; }
    virtual void stopGlobal() {}
    // False when unsupported.
    virtual bool startLocal(Handler) { return false; }
    virtual void stopLocal() {}
};
