#pragma once
#include "X11WakePipe.h"
#include "../KeyboardMonitor.h"

#include <atomic>
#include <bitset>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

typedef struct _XDisplay Display;

// System-wide key events from XInput2 raw events on the root window (no grab), read on a
// thread with its own X connection and handed to the main thread in order. Raw events
// report our own windows too; the in-application monitor reports the keys pressed while
// one of our windows has the X input focus (so a filter of ours that keeps a key keeps
// it from the handler too), and each press and its release reach the handler once,
// whichever source sees them. Keys this process posted through XTestKeySynth are not
// reported.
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
    // transitions themselves: asking the server afterwards races fast taps. Raw events
    // never auto-repeat, so a second press of a key means its release went missing.
    class FlagTracker {
    public:
        using Keymap = std::bitset<256>;
        // The keys the server holds down right now; nothing when it cannot tell.
        using KeymapSource = std::function<std::optional<Keymap>()>;
        void setKeymapSource(KeymapSource source) { m_keymap = std::move(source); }
        // Nothing for a keycode out of range.
        std::optional<KeyEvent> feed(int x11Keycode, bool press);
        quint64 flags() const { return m_flags; }
        void setCapsLocked(bool on);

    private:
        void forgetReleased(int except);
        void updateFlags();

        std::bitset<256> m_down;
        quint64 m_flags = 0;
        bool m_capsLocked = false;
        KeymapSource m_keymap;
    };

    enum class Source { Global, Local };

    // Decides which key transitions reach the handler, so that each press and its
    // release are reported once whichever source sees them and however the focus moves
    // in between. Both sources name a key by its X keycode and stamp it with the server
    // time, which is how a copy of one event is told from a new one.
    class Pairing {
    public:
        // ourFocus: a global event while one of our windows has the focus; the
        // in-application source reports those presses.
        bool admit(Source source, int key, bool press, bool repeat, quint32 time, bool ourFocus);

    private:
        struct Key {
            bool down = false;
            bool timed = false;
            Source owner = Source::Global;
            quint32 last = 0;
        };
        std::unordered_map<int, Key> m_keys;
    };

    // Qt hands one key event to every object on its way (the window, the focus widget,
    // its parents), and an application-wide filter sees each of them.
    class CopyFilter {
    public:
        struct Seen {
            const void* event = nullptr;
            int type = 0;
            quint32 scanCode = 0;
            int key = 0;
            quint64 timestamp = 0;
            bool autoRepeat = false;
            bool operator==(const Seen&) const = default;
        };
        // True for a copy of the event seen just before.
        bool isCopy(const Seen& seen);

    private:
        std::optional<Seen> m_last;
    };

    struct Sink;
    class LocalFilter;

private:
    void run();

    Display* m_display = nullptr;
    // The ids the server gives the windows of our Qt connection: base and mask.
    unsigned long m_ourIds = 0;
    unsigned long m_ourIdMask = 0;
    int m_xiOpcode = -1;
    X11WakePipe m_wake;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    std::shared_ptr<Sink> m_sink;
    LocalFilter* m_localFilter = nullptr;
};
