#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

// One connection to the Wayland compositor with a thread of its own that reads and
// dispatches its events: callers on any thread hand it work and wait a bounded time, so a
// stuck compositor never holds the main thread. A connection the compositor closes stays
// an object that refuses every request.
class WaylandClient {
public:
    // Connects to $WAYLAND_DISPLAY and learns the globals, waiting at most timeoutMs for
    // the compositor's answer. Null, with the reason in *error, when that fails.
    static std::shared_ptr<WaylandClient> connect(int timeoutMs, QString* error);
    ~WaylandClient();
    WaylandClient(const WaylandClient&) = delete;
    WaylandClient& operator=(const WaylandClient&) = delete;

    QStringList globals() const;
    bool alive() const { return m_alive.load(); }
    // On the client's thread only: binds the first global of this interface, up to
    // maxVersion; null when it is not offered.
    void* bind(const wl_interface* interface, unsigned maxVersion);
    // On the client's thread only: the first seat, null when there is none.
    wl_seat* seat();
    wl_display* display() const { return m_display; }
    // Runs work on the client's thread and waits up to waitMs for it (0: no wait). False
    // when it did not finish in time or the connection is gone.
    bool run(std::function<void()> work, int waitMs);

private:
    struct Global {
        unsigned name;
        QString interface;
        unsigned version;
    };
    WaylandClient() = default;
    void loop();
    void wake();
    static void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry*, uint32_t name);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_alive{true};
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_work;
    std::vector<Global> m_globals;
    bool m_synced = false;
};
