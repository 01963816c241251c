#pragma once
#include "../KeySynth.h"

#include <deque>
#include <mutex>

// Key events through XTest on the shared display. Modifier flags become real modifier
// key presses around the key (Command = Super, Option = Alt, Control = Control), since
// an X event cannot carry flags of its own.
class XTestKeySynth : public KeySynth {
public:
    bool available() override;
    bool post(int macKeyCode, bool down, quint64 flags) override;
    // The X11 keycode for a macOS key code on the running server's keymap, or 0.
    static int x11Keycode(int macKeyCode);

    // The key transitions this process posted, so the keyboard monitor can keep them
    // from the hotkey logic. XTest events of every client come from the one XTest device,
    // so the device alone cannot tell ours from a test driver's or xdotool's: each entry
    // is taken once by the system-wide stream and once by our own windows, and is
    // forgotten after kWindowMs. Thread-safe.
    class Ledger {
    public:
        static constexpr qint64 kWindowMs = 1000;
        // Milliseconds of a steady clock, the time base of every call below.
        static qint64 nowMs();
        void note(int x11Keycode, bool down, qint64 nowMs);
        // A transition from the XTest device, at serverTime: true when it is one we posted.
        bool takeRaw(int x11Keycode, bool down, quint32 serverTime, qint64 nowMs);
        // The newest server time the system-wide stream has read, whatever the device.
        void rawReached(quint32 serverTime);
        // Whether the system-wide stream runs: our windows then trust its verdicts.
        void setRawRunning(bool on);
        // A key event in one of our windows (it carries no device): true when it is one
        // we posted. Decided by the system-wide stream's verdict on the same event where
        // that stream has read it, else by a posting it has not matched yet.
        bool takeLocal(int x11Keycode, bool down, quint32 serverTime, qint64 nowMs);

    private:
        struct Entry {
            int keycode;
            bool down;
            qint64 postedMs;
            bool rawTaken = false;
            bool localTaken = false;
            quint32 rawTime = 0;
        };
        void expire(qint64 nowMs);

        mutable std::mutex m_mutex;
        std::deque<Entry> m_entries;
        bool m_rawRunning = false;
        bool m_rawSeen = false;
        quint32 m_rawTime = 0;
    };
    static Ledger& ledger();
};
