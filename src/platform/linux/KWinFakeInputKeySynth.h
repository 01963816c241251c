#pragma once
#include "../KeySynth.h"

#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

// Key events through KWin's org_kde_kwin_fake_input, the way into native Wayland windows
// on Plasma. KWin offers the interface only to an executable a desktop entry names with
// X-KDE-Wayland-Interfaces (KWinFakeInputEntry). The Wayland connection is our own, read
// and written on a thread of its own, so the main thread never waits on the compositor.
// Keys go by their physical (evdev) code; KWin applies the user's layout.
class KWinFakeInputKeySynth : public KeySynth {
public:
    enum class State { Idle, Connecting, Ready, Refused, Lost };
    KWinFakeInputKeySynth();
    ~KWinFakeInputKeySynth() override;

    // Connects on the synth's thread ($WAYLAND_DISPLAY). Once.
    void start();
    bool available() override { return m_state.load() == State::Ready; }
    // Queued for the synth's thread; false (nothing sent) while not ready or for a key without a code.
    bool post(int macKeyCode, bool down, quint64 flags) override;
    State state() const { return m_state.load(); }
    // For the menu and the log: what types keys, or what is missing. Any thread.
    QString statusText() const;
    // The Linux key code of a macOS key code; -1 when it has none.
    static int linuxKeyFor(int macKeyCode);

private:
    void run();
    void setState(State state, const QString& why);
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);

    std::atomic<State> m_state{State::Idle};
    mutable std::mutex m_mutex;
    std::deque<std::pair<int, bool>> m_queue; // linux key, pressed
    QString m_why;
    int m_wake = -1; // eventfd
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    // Touched on the synth's thread only.
    org_kde_kwin_fake_input* m_fakeInput = nullptr;
    uint32_t m_fakeInputName = 0;
};

// The Plasma Wayland key synthesis, connecting on its own thread.
std::unique_ptr<KWinFakeInputKeySynth> makeKWinFakeInputKeySynth();
