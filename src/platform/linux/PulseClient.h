#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The process's one connection to the PulseAudio server, driven through libpulse's
// asynchronous interface on a mainloop thread of its own ("TaviPulse"). The default
// source and the list of sources are cached and followed through the server's change
// events, so what the microphone, the chime and the permission check ask of it is either
// answered from memory or queued for that thread: a server that stops answering (a hung
// or SIGSTOPped daemon) never holds up the thread that asks. The connection lives while
// anyone holds the client; it is made on first use and made again on the next use after
// it failed. The server is never spawned: an absent one is a failure to report.
class PulseClient {
public:
    // What the server last said about capture devices (monitors excluded).
    enum class Devices { Unknown, Absent, Present };

    struct Source {
        std::string name;
        bool monitor = false;
        pa_sample_spec spec{};
        pa_channel_map map{};
    };

    // Someone with streams on the connection; told on the mainloop thread.
    class User {
    public:
        virtual ~User() = default;
        // Connected, with the server's defaults and sources known.
        virtual void connectionReady() {}
        // The connection failed or was given up; its streams are told through their own
        // state callbacks, whatever was still waiting for it is told here.
        virtual void connectionLost(const std::string& why) { (void)why; }
    };

    // Holds the mainloop lock, unless this is the mainloop thread, which always has it.
    class Locked {
    public:
        explicit Locked(pa_threaded_mainloop* loop);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* m_loop = nullptr;
    };

    // The shared client, created on first use. The last holder must not be the mainloop
    // thread: hold it from the objects that own streams, never from a callback.
    static std::shared_ptr<PulseClient> shared();
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // False when the mainloop thread could not be started; then nothing else works.
    bool running() const { return m_loop != nullptr; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_mainloop_api* api() const { return m_api; }

    // Runs fn on the mainloop thread; the caller holds the lock or is that thread. An
    // owner that goes away calls forget() first, so that nothing of its own runs later.
    void post(std::function<void()> fn, const void* owner = nullptr);
    // Takes the lock and posts: from any thread.
    void run(std::function<void()> fn, const void* owner = nullptr);
    // Drops what the owner posted and has not run yet.
    void forget(const void* owner);

    // ---- the mainloop thread, or with the lock held -----------------------------------
    pa_context* context() const { return m_context; }
    bool connected() const;
    // Connected, and the default source and the list of sources are known.
    bool cacheReady() const;
    // Starts connecting unless a connection is up or on its way.
    void connect();
    // Gives the connection up (its streams end with it) and tells the users; the next
    // connect() makes a new one. For requests a stuck server may still carry out later.
    void dropConnection(const std::string& why);
    // The default source unless it is a monitor, else the first real capture device.
    const Source* pickSource() const;
    const std::map<uint32_t, Source>& sources() const { return m_sources; }
    const std::string& lastError() const { return m_lastError; }
    void addUser(User* user);
    void removeUser(User* user);
    // done(devices, true) as soon as the server has said which capture devices there
    // are (at once when it already has on this connection), or after `bound` done(the last
    // known answer, false). Connects when needed.
    void whenDevicesKnown(pa_usec_t bound, std::function<void(Devices, bool answered)> done);
    // A one-shot timer on the mainloop; free it with api()->time_free.
    pa_time_event* timer(pa_usec_t after, pa_time_event_cb_t cb, void* userdata);
    void restartTimer(pa_time_event* e, pa_usec_t after);

    // ---- any thread -------------------------------------------------------------------
    // The last answer, Unknown before the first; a server that cannot be reached counts
    // as no device, one that does not answer changes nothing. Starts connecting when
    // there is no connection, so a later question gets a fresh answer.
    Devices devices();
    // The same, but while there is no answer at all yet, waits for one up to `ms` (never
    // on the mainloop thread, which is the one that would bring it).
    Devices waitForDevices(int ms);

private:
    PulseClient();

    static void onContextState(pa_context* ctx, void* userdata);
    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata);
    static void onSourceList(pa_context*, const pa_source_info* info, int eol, void* userdata);
    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata);
    static void onEvent(pa_context* ctx, pa_subscription_event_type_t t, uint32_t index, void* userdata);
    static void runPosted(pa_mainloop_api* api, pa_defer_event* e, void* userdata);
    static void onWaiterTimeout(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata);

    void unhook();
    void askServerInfo();
    void remember(const pa_source_info& info);
    void cacheChanged();
    void publish(Devices d, bool answered);
    void lost(const std::string& why);

    struct Waiter {
        pa_time_event* timer = nullptr;
        std::function<void(Devices, bool)> done;
    };

    pa_threaded_mainloop* m_loop = nullptr;
    pa_mainloop_api* m_api = nullptr;
    pa_context* m_context = nullptr;
    bool m_haveServerInfo = false;
    bool m_haveSources = false;
    bool m_announced = false; // users were told this connection is ready
    std::string m_defaultSource;
    std::map<uint32_t, Source> m_sources;
    std::string m_lastError;
    std::vector<User*> m_users;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    pa_defer_event* m_posted = nullptr;
    std::vector<std::pair<const void*, std::function<void()>>> m_queue;

    std::atomic<Devices> m_devices{Devices::Unknown};
    std::mutex m_answerMutex;
    std::condition_variable m_answered;
};
