/*
 * Implements the shared PulseAudio client: one threaded mainloop, one context, and a cache of the
 * default source and of every source, kept current by subscription events. Work from other threads
 * enters through run(), which takes the lock and queues it; post() batches the queue behind one
 * defer event that runPosted() empties on the mainloop thread. When both the server info and the
 * source list have arrived, cacheChanged() publishes whether a real capture device exists, wakes
 * waitForDevices() callers and whenDevicesKnown() waiters, and tells each User once per
 * connection. On failure the cache flags are cleared, users are told, and the context's release is
 * posted for after the state callback returns.
 */
#include "PulseClient.h"

#include <algorithm>
#include <chrono>

PulseClient::Locked::Locked(pa_threaded_mainloop* loop)
{
    // The mainloop thread runs every callback with the lock held; locking again there
    // is not allowed.
    if (loop && !pa_threaded_mainloop_in_thread(loop)) {
        // m_loop stays null on the mainloop thread, so the destructor does not unlock a lock this
        // object never took.
        m_loop = loop;
        pa_threaded_mainloop_lock(m_loop);
    }
}

PulseClient::Locked::~Locked()
{
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

// The weak_ptr keeps no client alive: once the last holder lets go the client is destroyed, and
// the next call builds a fresh one with a new mainloop thread. The mutex makes concurrent first
// calls share one instance.
std::shared_ptr<PulseClient> PulseClient::shared()
{
    static std::mutex mutex;
    static std::weak_ptr<PulseClient> current;
    std::lock_guard<std::mutex> l(mutex);
    std::shared_ptr<PulseClient> client = current.lock();
    if (!client) {
        client.reset(new PulseClient);
        current = client;
    }
    return client;
}

// On any failure m_loop is left null, which running() reports and which makes run(), devices(),
// waitForDevices() and the destructor do nothing.
PulseClient::PulseClient()
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    pa_threaded_mainloop_set_name(m_loop, "TaviPulse");
    m_api = pa_threaded_mainloop_get_api(m_loop);
    // A thread that cannot start leaves nothing behind: the loop is freed and both pointers are
    // nulled.
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
        m_api = nullptr;
    }
}

PulseClient::~PulseClient()
{
    if (!m_loop)
        return;
    {
        // Under the lock, queued work, the defer event and every waiter's timer are released
        // without running any of them; waiters' done callbacks and users are never called from
        // here.
        Locked l(m_loop);
        m_queue.clear();
        if (m_posted)
            m_api->defer_free(m_posted);
        m_posted = nullptr;
        for (const std::shared_ptr<Waiter>& w : m_waiters)
            if (w->timer)
                m_api->time_free(w->timer);
        m_waiters.clear();
        m_users.clear();
        unhook();
    }
    // The thread is stopped and joined only after the lock scope above has released the lock.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseClient::post(std::function<void()> fn, const void* owner)
{
    // Posts made before the loop wakes share one defer event: only the first creates it, and
    // runPosted() runs the whole queue in order.
    m_queue.emplace_back(owner, std::move(fn));
    if (!m_posted)
        m_posted = m_api->defer_new(m_api, &PulseClient::runPosted, this);
}

void PulseClient::run(std::function<void()> fn, const void* owner)
{
    if (!m_loop)
        return;
    Locked l(m_loop);
    post(std::move(fn), owner);
}

void PulseClient::forget(const void* owner)
{
    // Like post(), this needs the lock or the mainloop thread; passing null would drop every
    // ownerless entry.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [owner](const auto& q) { return q.first == owner; }),
                  m_queue.end());
}

void PulseClient::runPosted(pa_mainloop_api* api, pa_defer_event* e, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    // The event is freed and m_posted cleared before anything runs, and the queue is swapped out,
    // so work that posts again gets a new event and runs on a later iteration instead of inside
    // this loop.
    api->defer_free(e);
    self->m_posted = nullptr;
    std::vector<std::pair<const void*, std::function<void()>>> work;
    work.swap(self->m_queue);
    for (auto& [owner, fn] : work)
        fn();
}

pa_time_event* PulseClient::timer(pa_usec_t after, pa_time_event_cb_t cb, void* userdata)
{
    struct timeval tv;
    // The deadline is wall-clock now plus `after` microseconds; e.g. after = 1500000 fires about
    // 1.5 s later.
    pa_timeval_add(pa_gettimeofday(&tv), after);
    return m_api->time_new(m_api, &tv, cb, userdata);
}

void PulseClient::restartTimer(pa_time_event* e, pa_usec_t after)
{
    struct timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), after);
    m_api->time_restart(e, &tv);
}

// ---- the connection ----------------------------------------------------------------

bool PulseClient::connected() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

bool PulseClient::cacheReady() const
{
    return connected() && m_haveServerInfo && m_haveSources;
}

void PulseClient::connect()
{
    // A context that is connecting or ready (PA_CONTEXT_IS_GOOD) is left alone, so repeated calls
    // do not stack connections; a failed one is released and the cache emptied before a new one is
    // made.
    if (!m_loop || (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))))
        return;
    unhook();
    m_haveServerInfo = m_haveSources = m_announced = false;
    m_sources.clear();
    m_defaultSource.clear();
    m_context = pa_context_new(m_api, "TaviMac");
    // A context that cannot be made, or whose connect call fails at once, counts as no server:
    // users are told and every queued waiter is answered Absent immediately, which is why
    // whenDevicesKnown() queues its waiter before connecting.
    if (!m_context) {
        m_lastError = "cannot create a client context";
        lost(m_lastError);
        publish(Devices::Absent, true);
        return;
    }
    pa_context_set_state_callback(m_context, &PulseClient::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_lastError = pa_strerror(pa_context_errno(m_context));
        unhook();
        lost(m_lastError);
        publish(Devices::Absent, true);
    }
}

void PulseClient::unhook()
{
    if (!m_context)
        return;
    // Callbacks are detached before disconnecting, so this context's own teardown does not reach
    // onContextState() and call lost() a second time.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseClient::dropConnection(const std::string& why)
{
    // Unlike a context failure, this publishes nothing, so the last device answer stands; the
    // source list and default name are kept until the next connect() clears them.
    if (!m_context)
        return;
    unhook();
    m_haveServerInfo = m_haveSources = m_announced = false;
    lost(why);
}

void PulseClient::lost(const std::string& why)
{
    // A copy is walked because a user's handler may remove itself or others from m_users.
    for (User* u : std::vector(m_users))
        u->connectionLost(why);
}

void PulseClient::onContextState(pa_context* ctx, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    switch (pa_context_get_state(ctx)) {
    case PA_CONTEXT_READY: {
        // Once ready: subscribe to server and source changes, then ask for the server info and the
        // full source list; the cache counts as ready only when both replies are in.
        pa_context_set_subscribe_callback(ctx, &PulseClient::onEvent, self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
        if (pa_operation* o = pa_context_subscribe(ctx, mask, nullptr, nullptr))
            pa_operation_unref(o);
        self->askServerInfo();
        if (pa_operation* o = pa_context_get_source_info_list(ctx, &PulseClient::onSourceList, self))
            pa_operation_unref(o);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const int err = pa_context_errno(ctx);
        self->m_lastError = pa_strerror(err);
        self->m_haveServerInfo = self->m_haveSources = self->m_announced = false;
        self->lost(self->m_lastError);
        // A server that did not answer in time is still there, and so may its devices
        // be; one that refused or went away has none to offer.
        if (err != PA_ERR_TIMEOUT)
            self->publish(Devices::Absent, true);
        // The context goes once this callback is over.
        self->post([self, ctx] {
            // If connect() has already replaced this context by the time this runs, the new one is
            // left alone.
            if (self->m_context == ctx)
                self->unhook();
        });
        break;
    }
    default:
        break;
    }
}

void PulseClient::askServerInfo()
{
    if (pa_operation* o = pa_context_get_server_info(m_context, &PulseClient::onServerInfo, this))
        pa_operation_unref(o);
}

void PulseClient::onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    // A failed request brings a null info, which leaves m_haveServerInfo as it was.
    if (!info)
        return;
    self->m_defaultSource = info->default_source_name ? info->default_source_name : "";
    self->m_haveServerInfo = true;
    self->cacheChanged();
}

void PulseClient::onSourceList(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    // Each source arrives in its own call; the eol call carries none and marks the list as known.
    if (eol) {
        self->m_haveSources = true;
        self->cacheChanged();
        return;
    }
    if (info)
        self->remember(*info);
}

void PulseClient::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    // Reply to a single-source query from onEvent(); its eol call brings nothing and is ignored.
    if (!eol && info) {
        self->remember(*info);
        self->cacheChanged();
    }
}

void PulseClient::remember(const pa_source_info& info)
{
    Source s;
    s.name = info.name ? info.name : "";
    // A source counts as a monitor when it is attached to a sink; keyed by the server's index, so
    // a change event overwrites the old entry.
    s.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    s.spec = info.sample_spec;
    s.map = info.channel_map;
    m_sources[info.index] = s;
}

void PulseClient::onEvent(pa_context* ctx, pa_subscription_event_type_t t, uint32_t index, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    const int facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A server event re-reads the server info (the default source may have changed); a source
    // removal drops the entry at once, and any other source event fetches that one source again.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        self->askServerInfo();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->m_sources.erase(index);
            self->cacheChanged();
        } else if (pa_operation* o = pa_context_get_source_info_by_index(ctx, index, &PulseClient::onSourceInfo, self)) {
            pa_operation_unref(o);
        }
    }
}

void PulseClient::cacheChanged()
{
    // Does nothing until both replies have arrived on a ready connection; after that, each change
    // republishes Present or Absent and answers waiters, while users get connectionReady() only
    // the first time per connection.
    if (!cacheReady())
        return;
    publish(pickSource() ? Devices::Present : Devices::Absent, true);
    if (!m_announced) {
        m_announced = true;
        for (User* u : std::vector(m_users))
            u->connectionReady();
    }
}

const PulseClient::Source* PulseClient::pickSource() const
{
    const Source* first = nullptr;
    // Walks the map in index order: the non-monitor source named as default wins, else the
    // lowest-index non-monitor, else null. E.g. {0: monitor, 1: "mic", 2: "usb"} with default
    // "usb" gives "usb"; with the monitor as default it gives "mic".
    for (const auto& [index, s] : m_sources) {
        if (s.monitor)
            continue;
        if (s.name == m_defaultSource)
            return &s;
        if (!first)
            first = &s;
    }
    return first;
}

void PulseClient::addUser(User* user)
{
    m_users.push_back(user);
}

void PulseClient::removeUser(User* user)
{
    m_users.erase(std::remove(m_users.begin(), m_users.end(), user), m_users.end());
}

// ---- what the server says about capture devices ---------------------------------------

void PulseClient::publish(Devices d, bool answered)
{
    {
        // Storing under m_answerMutex means a waitForDevices() caller cannot miss the notify
        // between its check and its wait. With answered false only the any-thread readers learn
        // the value and waiters stay queued.
        std::lock_guard<std::mutex> l(m_answerMutex);
        m_devices = d;
    }
    m_answered.notify_all();
    if (!answered)
        return;
    std::vector<std::shared_ptr<Waiter>> waiters;
    // Swapped out first, so a done callback that queues a new waiter is not answered in this pass.
    waiters.swap(m_waiters);
    for (const std::shared_ptr<Waiter>& w : waiters) {
        if (w->timer)
            m_api->time_free(w->timer);
        w->timer = nullptr;
        w->done(d, true);
    }
}

void PulseClient::whenDevicesKnown(pa_usec_t bound, std::function<void(Devices, bool)> done)
{
    // Answers synchronously when the cache is ready; otherwise the waiter is answered by whichever
    // comes first, publish() or its timer of `bound` microseconds.
    if (cacheReady()) {
        done(m_devices.load(), true);
        return;
    }
    auto w = std::make_shared<Waiter>();
    w->done = std::move(done);
    w->timer = timer(bound, &PulseClient::onWaiterTimeout, this);
    m_waiters.push_back(w);
    connect(); // may answer at once: no server to connect to
}

void PulseClient::onWaiterTimeout(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata)
{
    auto* self = static_cast<PulseClient*>(userdata);
    // The waiter is found by its timer, which is freed either way; one that timed out gets the
    // last published value, possibly still Unknown, with answered false.
    const auto it = std::find_if(self->m_waiters.begin(), self->m_waiters.end(), [e](const auto& w) { return w->timer == e; });
    api->time_free(e);
    if (it == self->m_waiters.end())
        return;
    const std::shared_ptr<Waiter> w = *it;
    self->m_waiters.erase(it);
    w->timer = nullptr;
    w->done(self->m_devices.load(), false);
}

PulseClient::Devices PulseClient::devices()
{
    // Only a missing or failed context triggers a reconnect, and through post() so that connect()
    // runs on the mainloop thread; the value returned is the one already published, not one this
    // call brings.
    if (m_loop) {
        Locked l(m_loop);
        if (!m_context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            post([this] { connect(); });
    }
    return m_devices.load();
}

PulseClient::Devices PulseClient::waitForDevices(int ms)
{
    const Devices d = devices();
    // Returns at once when there is an answer, no wait is asked, there is no loop, or this is the
    // mainloop thread; otherwise blocks up to ms for the first non-Unknown answer and returns what
    // is there then, possibly still Unknown.
    if (d != Devices::Unknown || ms <= 0 || !m_loop || pa_threaded_mainloop_in_thread(m_loop))
        return d;
    std::unique_lock<std::mutex> l(m_answerMutex);
    m_answered.wait_for(l, std::chrono::milliseconds(ms), [this] { return m_devices.load() != Devices::Unknown; });
    return m_devices.load();
}
