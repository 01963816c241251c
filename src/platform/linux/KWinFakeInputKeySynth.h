#pragma once
#include "../KeySynth.h"

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Key events through KWin's org_kde_kwin_fake_input, the way into native Wayland windows
// on Plasma. KWin offers the interface only to an executable a desktop entry names with
// X-KDE-Wayland-Interfaces (KWinFakeInputEntry). The Wayland connection is our own, read
// and written on a thread of its own, so the main thread never waits on the compositor;
// the thread is let go of, not joined, and ends by itself once it has sent what was
// queued. Keys go by their physical (evdev) code; KWin applies the user's layout.
class KWinFakeInputKeySynth : public KeySynth {
public:
    enum class State { Idle, Connecting, Ready, Refused, Lost };
    KWinFakeInputKeySynth();
    ~KWinFakeInputKeySynth() override;

    // Connects on the synth's thread ($WAYLAND_DISPLAY). Once.
    void start();
    bool available() override { return state() == State::Ready; }
    // Queued for the synth's thread; false (nothing sent) while not ready or for a key without a code.
    bool post(int macKeyCode, bool down, quint64 flags) override;
    State state() const;
    // For the menu and the log: what types keys, or what is missing. Any thread.
    QString statusText() const;
    // The modifier flags the user holds right now, where known; called on the synth's
    // thread, so it must be thread-safe. KWin merges our keys with the keyboard's, so a
    // chord waits up to kHeldWaitMs for modifiers it does not ask for (right Alt still
    // down after a double tap) to be let go of. Set before start().
    void setHeldModifiers(std::function<quint64()> held) { m_shared->held = std::move(held); }
    static constexpr int kHeldWaitMs = 1500;
    // The Linux key code of a macOS key code; -1 when it has none.
    static int linuxKeyFor(int macKeyCode);

    // What the synth and its thread share; the thread keeps it alive after the synth.
    struct Shared {
        std::atomic<State> state{State::Idle};
        std::mutex mutex;
        struct Batch {
            std::vector<std::pair<int, bool>> keys; // linux key, pressed
            quint64 wanted = 0;                     // the modifiers the chord asks for
            bool press = false;
        };
        std::deque<Batch> queue;
        std::function<quint64()> held;
        QString why;
        int wake = -1; // eventfd, closed with the last reference
        std::atomic<bool> stopping{false};
        ~Shared();
        void setState(State state, const QString& why);
        void wakeUp();
    };

private:
    std::shared_ptr<Shared> m_shared;
};

// The Plasma Wayland key synthesis, connecting on its own thread.
std::unique_ptr<KWinFakeInputKeySynth> makeKWinFakeInputKeySynth();
