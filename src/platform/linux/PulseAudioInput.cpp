#include "PulseAudioInput.h"
#include "PulseClient.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {
constexpr int kFrames = 2048;
// A stream the server has not set going within this is reported as a failed start.
constexpr pa_usec_t kOpenTimeout = 3 * PA_USEC_PER_SEC;
// A microphone delivers every few tens of milliseconds; seconds of nothing means it is gone.
constexpr pa_usec_t kStall = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kTick = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kFragment = 20 * PA_USEC_PER_MSEC;

using Source = PulseClient::Source;
using Locked = PulseClient::Locked;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}
} // namespace

struct PulseAudioInput::Capture {
    // Shared between the caller and the mainloop thread: once `open` is false no callback runs.
    std::mutex gate;
    bool open = true;
    Handler handler;
    Failure onFailure;
    std::atomic<bool> failed{false};

    // The mainloop thread's alone (or under its lock).
    Server* server = nullptr;
    pa_stream* stream = nullptr;
    bool cancelled = false; // stop() came: the stream ends as soon as the server lets it
    bool gotData = false;
    pa_usec_t since = 0;    // the start, then the latest data
    int channels = 1;
    int rate = 0;
    std::vector<float> pending;
};

struct PulseAudioInput::Server : PulseClient::User {
    std::shared_ptr<PulseClient> client = PulseClient::shared();
    pa_threaded_mainloop* loop = client->loop();
    pa_mainloop_api* api = client->api();
    // Every capture whose stream is not over yet, cancelled ones included, so that a
    // stream the server only sets up later can still be closed.
    std::vector<std::shared_ptr<Capture>> captures;
    pa_time_event* tick = nullptr;

    Server()
    {
        if (!loop)
            return;
        Locked l(loop);
        client->addUser(this);
    }

    ~Server() override
    {
        if (!loop)
            return;
        Locked l(loop);
        // A stream still being set up might be set going by the server after we forgot
        // it; only the end of the connection makes sure nothing is left recording.
        const bool unsettled = std::any_of(captures.begin(), captures.end(), [](const auto& c) {
            return c->stream && pa_stream_get_state(c->stream) == PA_STREAM_CREATING;
        });
        for (const std::shared_ptr<Capture>& c : captures)
            dropStream(*c);
        captures.clear();
        stopTick();
        client->forget(this);
        client->removeUser(this);
        if (unsettled)
            client->dropConnection("the recorder went away");
    }

    void post(std::function<void()> fn) { client->post(std::move(fn), this); }
    bool connected() const { return client->connected(); }
    bool cacheReady() const { return client->cacheReady(); }
    const Source* pickSource() const { return client->pickSource(); }

    void connectionReady() override { openWaiting(); }

    void connectionLost(const std::string& why) override
    {
        // Streams on this connection fail by themselves; the ones still waiting for the
        // connection are told here.
        const QString reason = QStringLiteral("the audio server is not reachable: ") + text(why);
        for (const std::shared_ptr<Capture>& c : std::vector(captures))
            if (!c->stream)
                fail(*c, reason);
    }

    // ---- captures ------------------------------------------------------------------

    void begin(const std::shared_ptr<Capture>& c)
    {
        {
            std::lock_guard<std::mutex> l(c->gate);
            if (!c->open)
                return; // stopped before this thread got to it
        }
        captures.push_back(c);
        c->since = pa_rtclock_now();
        client->connect();
        if (!client->context()) {
            fail(*c, QStringLiteral("the audio server is not reachable: ") + text(client->lastError()));
            return;
        }
        startTick();
        open(*c);
    }

    void openWaiting()
    {
        for (const std::shared_ptr<Capture>& c : std::vector(captures))
            if (!c->stream && !c->cancelled && !c->failed)
                open(*c);
    }

    void open(Capture& c)
    {
        if (!cacheReady())
            return; // the connection's callbacks come back here
        const Source* src = pickSource();
        if (!src) {
            fail(c, QStringLiteral("no capture device"));
            return;
        }
        pa_sample_spec spec = src->spec;
        spec.format = PA_SAMPLE_FLOAT32NE;
        pa_channel_map map = src->map;
        if (!pa_sample_spec_valid(&spec) || map.channels != spec.channels)
            pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_context* context = client->context();
        c.stream = pa_stream_new(context, "TaviMac recording", &spec, &map);
        if (!c.stream) {
            fail(c, QStringLiteral("cannot record from %1: %2").arg(text(src->name), pa_strerror(pa_context_errno(context))));
            return;
        }
        c.channels = spec.channels;
        c.rate = int(spec.rate);
        pa_stream_set_state_callback(c.stream, &Server::onStreamState, &c);
        pa_stream_set_read_callback(c.stream, &Server::onRead, &c);
        pa_stream_set_moved_callback(c.stream, &Server::onMoved, &c);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = uint32_t(pa_usec_to_bytes(kFragment, &spec));
        if (pa_stream_connect_record(c.stream, src->name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            const QString why = QStringLiteral("cannot record from %1: %2").arg(text(src->name), pa_strerror(pa_context_errno(context)));
            dropStream(c);
            fail(c, why);
        }
    }

    std::shared_ptr<Capture> owner(const Capture* c) const
    {
        const auto it = std::find_if(captures.begin(), captures.end(), [c](const auto& p) { return p.get() == c; });
        return it == captures.end() ? nullptr : *it;
    }

    static void onStreamState(pa_stream* s, void* userdata)
    {
        Server* self = static_cast<Capture*>(userdata)->server;
        // Held for the whole callback: ending the stream drops the capture from the list.
        const std::shared_ptr<Capture> c = self->owner(static_cast<Capture*>(userdata));
        if (!c)
            return;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            if (const pa_sample_spec* spec = pa_stream_get_sample_spec(s)) {
                c->channels = spec->channels;
                c->rate = int(spec->rate);
            }
            // Set up only now, after stop() or a time-out: it must not stay open.
            if (c->cancelled)
                pa_stream_disconnect(s);
            break;
        case PA_STREAM_FAILED: {
            const int err = pa_context_errno(pa_stream_get_context(s));
            const QString why = QString::fromUtf8(pa_strerror(err));
            self->fail(*c, c->gotData ? QStringLiteral("the microphone went away: ") + why
                                       : QStringLiteral("the audio server refused the recording: ") + why);
            self->finished(*c);
            // A request the client gave up on may still be carried out by a server that
            // wakes up later; only a new connection makes sure nothing is left recording.
            if (err == PA_ERR_TIMEOUT)
                self->post([self] { self->client->dropConnection("a recording request timed out"); });
            break;
        }
        case PA_STREAM_TERMINATED:
            if (!c->cancelled)
                self->fail(*c, QStringLiteral("the audio server ended the recording"));
            self->finished(*c);
            break;
        default:
            break;
        }
    }

    // The server moves a stream whose source went away to its default, which may be
    // the monitor of a speaker: that is no microphone, and the recording ends instead.
    static void onMoved(pa_stream* s, void* userdata)
    {
        Server* self = static_cast<Capture*>(userdata)->server;
        const std::shared_ptr<Capture> c = self->owner(static_cast<Capture*>(userdata));
        const char* name = pa_stream_get_device_name(s);
        if (!c || !name)
            return;
        for (const auto& [index, src] : self->client->sources())
            if (src.name == name && src.monitor) {
                self->fail(*c, QStringLiteral("the microphone went away"));
                return;
            }
    }

    static void onRead(pa_stream* s, size_t, void* userdata)
    {
        auto* c = static_cast<Capture*>(userdata);
        const bool wanted = !c->cancelled && !c->failed;
        bool any = false;
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t n = 0;
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
                break;
            any = true;
            if (data && wanted) {
                const auto* f = static_cast<const float*>(data);
                c->pending.insert(c->pending.end(), f, f + n / sizeof(float));
            }
            pa_stream_drop(s);
        }
        if (!any)
            return;
        c->gotData = true;
        c->since = pa_rtclock_now();
        if (!wanted)
            return;
        const size_t chunk = size_t(kFrames) * size_t(c->channels);
        size_t off = 0;
        {
            std::lock_guard<std::mutex> l(c->gate);
            while (c->pending.size() - off >= chunk) {
                if (c->open && c->handler) {
                    AudioInput::Buffer b;
                    b.samples = c->pending.data() + off;
                    b.frames = kFrames;
                    b.channels = c->channels;
                    b.sampleRate = c->rate;
                    c->handler(b);
                }
                off += chunk;
            }
        }
        c->pending.erase(c->pending.begin(), c->pending.begin() + std::ptrdiff_t(off));
    }

    // Tells the caller once, then lets the stream go.
    void fail(Capture& c, const QString& why)
    {
        if (c.failed.exchange(true))
            return;
        {
            std::lock_guard<std::mutex> l(c.gate);
            if (c.open && c.onFailure)
                c.onFailure(why);
        }
        end(c);
    }

    // Asks the server to end the capture's stream; a stream still being set up is ended
    // when it becomes ready (onStreamState).
    void end(Capture& c)
    {
        c.cancelled = true;
        c.pending.clear();
        if (!c.stream) {
            finished(c);
            return;
        }
        const pa_stream_state_t st = pa_stream_get_state(c.stream);
        if (st == PA_STREAM_READY && connected())
            pa_stream_disconnect(c.stream);
        else if (st != PA_STREAM_CREATING || !connected())
            finished(c);
    }

    void dropStream(Capture& c)
    {
        if (!c.stream)
            return;
        pa_stream_set_state_callback(c.stream, nullptr, nullptr);
        pa_stream_set_read_callback(c.stream, nullptr, nullptr);
        pa_stream_set_moved_callback(c.stream, nullptr, nullptr);
        if (pa_stream_get_state(c.stream) == PA_STREAM_READY && connected())
            pa_stream_disconnect(c.stream);
        pa_stream_unref(c.stream);
        c.stream = nullptr;
    }

    // The capture's stream is over: forget it. The last owner may be this list.
    void finished(Capture& c)
    {
        dropStream(c);
        const std::shared_ptr<Capture> keep = owner(&c); // c stays valid until this returns
        if (keep)
            captures.erase(std::find(captures.begin(), captures.end(), keep));
        if (!anyLive())
            stopTick();
    }

    bool anyLive() const
    {
        return std::any_of(captures.begin(), captures.end(), [](const auto& c) { return !c->cancelled; });
    }

    // ---- the watchdog: starts that never get going, microphones that fall silent ------

    void startTick()
    {
        if (!tick)
            tick = client->timer(kTick, &Server::onTick, this);
    }

    void stopTick()
    {
        if (tick)
            api->time_free(tick);
        tick = nullptr;
    }

    static void onTick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<Server*>(userdata);
        const pa_usec_t now = pa_rtclock_now();
        for (const std::shared_ptr<Capture>& c : std::vector(self->captures)) {
            if (c->cancelled || c->failed || now - c->since <= (c->gotData ? kStall : kOpenTimeout))
                continue;
            if (c->gotData)
                self->fail(*c, QStringLiteral("the microphone stopped delivering sound"));
            else if (!self->connected())
                self->fail(*c, QStringLiteral("the audio server did not answer the connection"));
            else if (!c->stream || pa_stream_get_state(c->stream) == PA_STREAM_CREATING)
                self->fail(*c, QStringLiteral("the audio server did not answer"));
            else
                self->fail(*c, QStringLiteral("the microphone delivered no sound"));
        }
        if (self->tick != e)
            return; // freed and perhaps replaced by what ran above
        if (self->anyLive())
            self->client->restartTimer(e, kTick);
        else
            self->stopTick();
    }
};

PulseAudioInput::PulseAudioInput() = default;

PulseAudioInput::~PulseAudioInput()
{
    stop();
    m_server.reset();
}

bool PulseAudioInput::start(Handler handler, QString* error, Failure onFailure)
{
    stop();
    auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!m_server)
        m_server = std::make_unique<Server>();
    Server* server = m_server.get();
    if (!server->loop)
        return fail(QStringLiteral("cannot start the audio client thread"));

    auto c = std::make_shared<Capture>();
    c->handler = std::move(handler);
    c->onFailure = std::move(onFailure);
    c->server = server;
    {
        Locked l(server->loop);
        // What the cache already knows is answered at once; everything else is the
        // mainloop thread's to find out.
        if (server->cacheReady() && !server->pickSource())
            return fail(QStringLiteral("no capture device"));
        server->post([server, c] { server->begin(c); });
    }
    m_current = std::move(c);
    return true;
}

void PulseAudioInput::stop()
{
    const std::shared_ptr<Capture> c = std::exchange(m_current, nullptr);
    if (!c)
        return;
    {
        // Waits at most for a buffer being handed over right now.
        std::lock_guard<std::mutex> l(c->gate);
        c->open = false;
        c->handler = nullptr;
        c->onFailure = nullptr;
    }
    Server* server = m_server.get();
    Locked l(server->loop);
    server->post([server, c] {
        if (!c->cancelled)
            server->end(*c);
    });
}

bool PulseAudioInput::isRunning() const
{
    return m_current && !m_current->failed;
}
