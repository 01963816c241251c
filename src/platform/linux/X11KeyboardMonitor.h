#pragma once
#include "X11WakePipe.h"
#include "../KeyboardMonitor.h"

#include <atomic>
#include <bitset>
#include <memory>
#include <optional>
#include <thread>

typedef struct _XDisplay Display;

// System-wide key events from XInput2 raw events on the root window (no grab), read on a
// thread with its own X connection and handed to the main thread in order. Raw events
// report our own windows too, so while one of them has the focus the in-application
// monitor speaks instead, as each key must reach the handler once.
class X11KeyboardMonitor : public KeyboardMonitor {
public:
    X11KeyboardMonitor();
    ~X11KeyboardMonitor() override;
    bool startGlobal(Handler handler) override;
    void stopGlobal() override;
    bool startLocal(Handler handler) override;
    void stopLocal() override;
    int keyCodeOf(quint32 nativeScanCode, int qtKey) const override;

    // Turns raw key transitions into events, keeping the modifier flags from the
    // transitions themselves: asking the server afterwards races fast taps.
    class FlagTracker {
    public:
        // Nothing for an auto-repeat of a modifier (macOS sends no flags change for it).
        std::optional<KeyEvent> feed(int x11Keycode, bool press);
        quint64 flags() const { return m_flags; }
        void setCapsLocked(bool on);

    private:
        std::bitset<256> m_down;
        quint64 m_flags = 0;
        bool m_capsLocked = false;
    };

    struct Sink;
    class LocalFilter;

private:
    void run();

    Display* m_display = nullptr;
    int m_xiOpcode = -1;
    X11WakePipe m_wake;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::shared_ptr<Sink> m_sink;
    LocalFilter* m_localFilter = nullptr;
};
