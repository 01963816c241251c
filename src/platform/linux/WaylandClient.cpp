/*
 * Owns a Wayland display connection served by one background thread. connect sets the registry
 * listener and a first sync before starting the thread, then waits for the sync so the globals
 * list is filled. Callers queue closures with run; loop drains the queue, flushes, polls the
 * display fd together with an eventfd that wake uses to cut the poll short, and dispatches.
 * m_mutex guards the work queue, the globals and the state flags, and m_cv wakes waiters when a
 * job ends, the first sync arrives or the connection dies.
 */
#include "WaylandClient.h"

#include "../PlatformNote.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Poll timeout, so m_stop is seen within a quarter second even without a wake.
constexpr int kPollMs = 250;

// data is a heap std::function owned by this callback; a sync callback fires once, so it is run
// and freed together with the wl_callback.
void onSyncDone(void* data, wl_callback* callback, uint32_t)
{
    auto* done = static_cast<std::function<void()>*>(data);
    (*done)();
    delete done;
    wl_callback_destroy(callback);
}
const wl_callback_listener kSyncListener = {&onSyncDone};
} // namespace

void WaylandClient::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<WaylandClient*>(data);
    // Runs on the client thread during dispatch; locked because globals() reads the list from
    // other threads.
    std::lock_guard<std::mutex> l(self->m_mutex);
    self->m_globals.push_back({name, QString::fromLatin1(interface), version});
}

void WaylandClient::onGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    auto* self = static_cast<WaylandClient*>(data);
    std::lock_guard<std::mutex> l(self->m_mutex);
    // Removed by registry name, so the global drops out of later bind lookups.
    std::erase_if(self->m_globals, [name](const Global& g) { return g.name == name; });
}

std::shared_ptr<WaylandClient> WaylandClient::connect(int timeoutMs, QString* error)
{
    // A null name connects to the display named by WAYLAND_DISPLAY, or the default one.
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        if (error)
            *error = QStringLiteral("连不上 Wayland 合成器 (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // Built with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<WaylandClient> c(new WaylandClient());
    c->m_display = display;
    // Non-blocking so neither wake nor the drain in loop can block; a failure leaves -1 and wake
    // then does nothing.
    c->m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    static const wl_registry_listener registryListener = {&WaylandClient::onGlobal, &WaylandClient::onGlobalRemove};
    // Listeners and the thread get a raw pointer; the destructor joins the thread before the
    // object goes.
    WaylandClient* raw = c.get();
    // The registry and the first sync are made before the thread starts, so no event can
    // arrive for them before their listeners are set.
    c->m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(c->m_registry, &registryListener, raw);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &kSyncListener, new std::function<void()>([raw] {
        std::lock_guard<std::mutex> l(raw->m_mutex);
        raw->m_synced = true;
        raw->m_cv.notify_all();
    }));
    c->m_thread = std::thread([raw] { raw->loop(); });
    std::unique_lock<std::mutex> l(c->m_mutex);
    // The wait ends on the sync, on the connection dying, or on timeout; on failure c is released
    // on return and its destructor stops the thread and disconnects.
    if (!c->m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return c->m_synced || !c->m_alive; }) || !c->m_alive) {
        l.unlock();
        if (error)
            *error = c->m_alive ? QStringLiteral("Wayland 合成器 %1 ms 内没有回应").arg(timeoutMs) : QStringLiteral("Wayland 合成器断开了连接");
        return nullptr;
    }
    return c;
}

WaylandClient::~WaylandClient()
{
    // m_stop is set before the wake so the loop sees it as soon as poll returns.
    m_stop = true;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_display)
        wl_display_disconnect(m_display);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

QStringList WaylandClient::globals() const
{
    std::lock_guard<std::mutex> l(m_mutex);
    QStringList names;
    for (const Global& g : m_globals)
        names << g.interface;
    return names;
}

void* WaylandClient::bind(const wl_interface* interface, unsigned maxVersion)
{
    const QString wanted = QString::fromLatin1(interface->name);
    Global found{0, {}, 0};
    {
        std::lock_guard<std::mutex> l(m_mutex);
        for (const Global& g : m_globals)
            if (g.interface == wanted) {
                found = g;
                break;
            }
    }
    // found keeps its empty interface when no global matched.
    if (found.interface.isEmpty())
        return nullptr;
    // The version is capped by the caller: a global offered at 7 with maxVersion 1 is bound at 1.
    return wl_registry_bind(m_registry, found.name, interface, std::min(found.version, maxVersion));
}

wl_seat* WaylandClient::seat()
{
    // Kept after the first successful bind; while no seat is offered, each call tries again.
    if (!m_seat)
        m_seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    return m_seat;
}

// Adds 1 to the eventfd counter, making it readable so the poll in loop returns at once; the
// result is ignored because a counter that cannot grow is already readable.
void WaylandClient::wake()
{
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
}

bool WaylandClient::run(std::function<void()> work, int waitMs)
{
    // Read without the lock; a connection that dies right after is caught by the wait below, which
    // also watches m_alive.
    if (!m_alive)
        return false;
    // Work a caller gave up on must never run later: it may point into the caller's frame.
    enum { Pending, Running, Done, Abandoned };
    auto state = std::make_shared<std::atomic<int>>(Pending);
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_work.push_back([work = std::move(work), state, this] {
            // Runs on the client thread; moving Pending to Running claims the job, and a job the
            // caller already marked Abandoned is skipped.
            int expected = Pending;
            if (!state->compare_exchange_strong(expected, Running))
                return;
            work();
            // The state is set and notified under the mutex so a waiter cannot miss it between its
            // check and its sleep.
            std::lock_guard<std::mutex> l2(m_mutex);
            *state = Done;
            m_cv.notify_all();
        });
    }
    wake();
    // With no wait the job is only queued and true returned, whether or not it ever runs.
    if (waitMs <= 0)
        return true;
    std::unique_lock<std::mutex> l(m_mutex);
    // True once the job is Done; on timeout or a dead connection the caller tries to abandon it.
    if (m_cv.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return *state == Done || !m_alive; }) && *state == Done)
        return true;
    int expected = Pending;
    // Winning this exchange means the loop will skip the job, so the caller may leave at once.
    if (state->compare_exchange_strong(expected, Abandoned))
        return false;
    // Already under way on the client's thread, which never waits on the compositor: it
    // ends shortly.
    m_cv.wait(l, [&] { return *state == Done; });
    return true;
}

void WaylandClient::loop()
{
    // The display fd polled for incoming events on each turn.
    const int fd = wl_display_get_fd(m_display);
    while (!m_stop) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            // The queue is swapped out under the lock and run without it, because jobs such as
            // ensureKeyboard call bind, which locks m_mutex.
            work.swap(m_work);
        }
        for (auto& w : work)
            w();
        // prepare_read fails while events are still queued; they are dispatched first so none
        // waits in the queue during the poll.
        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        // A full socket buffer is written on the next turn; a broken one shows as an error.
        if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
            // Every successful prepare_read needs a read_events or cancel_read, so it is cancelled
            // before leaving.
            wl_display_cancel_read(m_display);
            break;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, kPollMs);
        // POLLHUP and POLLERR also go to read_events, which then fails and ends the loop.
        if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wl_display_read_events(m_display) < 0)
                break;
        } else {
            // No data on the display fd: the prepared read is cancelled.
            wl_display_cancel_read(m_display);
        }
        if (fds[1].revents & POLLIN) {
            // Drains the eventfd counter so the next poll blocks again.
            uint64_t v;
            (void)!::read(m_wakeFd, &v, sizeof v);
        }
        // Dispatches what read_events queued; an error ends the loop.
        if (wl_display_dispatch_pending(m_display) < 0)
            break;
    }
    if (!m_stop) {
        // Only an exit that was not asked for is logged; EPIPE is reported when the display holds
        // no error code.
        const int err = wl_display_get_error(m_display);
        PlatformNote::write(QStringLiteral("WAYLAND 与合成器的连接断开了(%1),改用剪贴板和 --toggle").arg(QString::fromLocal8Bit(std::strerror(err ? err : EPIPE))));
    }
    std::lock_guard<std::mutex> l(m_mutex);
    // From here run returns false at once, and waiters wake to abandon their jobs.
    m_alive = false;
    m_work.clear(); // never started: their callers see Pending and give up
    m_cv.notify_all();
}
