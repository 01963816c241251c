#pragma once
#include "KeyEvent.h"
#include <QList>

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
    // The keys the app acts on. Monitors that can only watch keys named to them in
    // advance (sway bindings) watch these; the others see every key and ignore this.
    virtual void watchKeys(const QList<int>& keyCodes) { (void)keyCodes; }
    // The key code of a Qt key event in our own windows: from the native scan code where the
    // platform knows it, else from the Qt key (left-hand modifiers); -1 when unknown.
    virtual int keyCodeOf(quint32 nativeScanCode, int qtKey) const;
    // The part of keyCodeOf that needs no platform.
    static int keyCodeFromQtKey(int qtKey);
};
