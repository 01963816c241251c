/*
 * Plays short WAV cues through the shared PulseAudio client. play() reads and caches the file as
 * raw PCM on the calling thread, then hands a Chime to the Player on the mainloop thread, where a
 * playback stream is opened once the connection is ready, fed as the server asks, drained and
 * disconnected. Each chime has a deadline, first for the server to set the stream going and then
 * for its own length plus slack; missing either, or any stream or connection failure, calls its
 * Skipped callback at most once with a reason. finished() ends a chime by releasing its stream and
 * timer and removing it from the Player's list.
 */
#include "PulseSystemSound.h"
#include "PulseClient.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {
// From play() to a stream the server has set going. A chime later than this no longer
// marks the moment it belongs to, so it is skipped instead.
constexpr pa_usec_t kAnswerBound = 1500 * PA_USEC_PER_MSEC;
// Beyond the sound's own length, for the server to play it out.
constexpr pa_usec_t kPlayOutSlack = 2 * PA_USEC_PER_SEC;
// A cue, not music: anything longer is refused rather than held in memory.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

using Locked = PulseClient::Locked;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

quint16 u16(const QByteArray& d, qint64 at)
{
    return qFromLittleEndian<quint16>(d.constData() + at);
}

quint32 u32(const QByteArray& d, qint64 at)
{
    return qFromLittleEndian<quint32>(d.constData() + at);
}

// readWav() checks the resulting spec with pa_sample_spec_valid() before any clip is kept, so
// play() only builds specs that passed.
pa_sample_spec specOf(const PulseSystemSound::Clip& clip)
{
    using F = PulseSystemSound::Clip::Format;
    pa_sample_spec spec{};
    switch (clip.format) {
    case F::U8: spec.format = PA_SAMPLE_U8; break;
    case F::S16LE: spec.format = PA_SAMPLE_S16LE; break;
    case F::S24LE: spec.format = PA_SAMPLE_S24LE; break;
    case F::S32LE: spec.format = PA_SAMPLE_S32LE; break;
    case F::Float32LE: spec.format = PA_SAMPLE_FLOAT32LE; break;
    }
    spec.channels = uint8_t(clip.channels);
    spec.rate = uint32_t(clip.rate);
    return spec;
}
} // namespace

struct PulseSystemSound::Chime {
    Player* player = nullptr;
    std::shared_ptr<const Clip> clip;
    pa_sample_spec spec{};
    // Playing time of the whole PCM; once the stream starts, the deadline becomes this plus
    // kPlayOutSlack.
    pa_usec_t duration = 0;
    Skipped skipped; // called at most once, then cleared

    // The mainloop thread's alone.
    pa_stream* stream = nullptr;
    // One timer used twice: kAnswerBound from start(), then restarted at READY; null once it has
    // fired or been freed.
    pa_time_event* deadline = nullptr;
    // Bytes of the clip already written, always a whole number of frames.
    size_t written = 0;
    bool started = false;   // the server set the stream going
    bool abandoned = false; // given up on: nothing is written, the stream is closed once ready
    // Set once all PCM is written and a drain requested; feed() writes nothing more after it.
    bool draining = false;
    // A TERMINATED after this is the normal end, not a cut-off.
    bool drained = false;
};

// Registers as a User to hear when the connection is ready or lost, and holds the client so the
// connection lives as long as the player.
struct PulseSystemSound::Player : PulseClient::User {
    std::shared_ptr<PulseClient> client = PulseClient::shared();
    std::vector<std::shared_ptr<Chime>> chimes;

    Player()
    {
        if (!client->running())
            return;
        Locked l(client->loop());
        client->addUser(this);
    }

    ~Player() override
    {
        if (!client->running())
            return;
        Locked l(client->loop());
        // A stream the server has not set up yet might be set going after we forgot it;
        // only the end of the connection makes sure it never plays.
        const bool unsettled = std::any_of(chimes.begin(), chimes.end(), [](const auto& c) {
            return c->stream && pa_stream_get_state(c->stream) == PA_STREAM_CREATING;
        });
        for (const std::shared_ptr<Chime>& c : chimes) {
            // skipped is cleared first, so destroying the player reports nothing for chimes still
            // in flight.
            c->skipped = nullptr;
            drop(*c);
        }
        chimes.clear();
        // Drops start() calls and the timeout drop posted with this player as owner, which would
        // otherwise run on a freed Player.
        client->forget(this);
        client->removeUser(this);
        if (unsettled)
            client->dropConnection("the sound player went away");
    }

    // Callbacks get a raw Chime*; this turns it back into a strong reference only while the chime
    // is still listed, so a callback for a finished chime sees null and does nothing.
    std::shared_ptr<Chime> owner(const Chime* c) const
    {
        const auto it = std::find_if(chimes.begin(), chimes.end(), [c](const auto& p) { return p.get() == c; });
        return it == chimes.end() ? nullptr : *it;
    }

    // Runs on the mainloop thread. The deadline is set before connecting, so a server that never
    // answers still ends the chime after kAnswerBound; with no context even after connect(), the
    // chime is skipped at once, and drop() frees that timer.
    void start(const std::shared_ptr<Chime>& c)
    {
        chimes.push_back(c);
        c->deadline = client->timer(kAnswerBound, &Player::onDeadline, c.get());
        client->connect();
        if (!client->context()) {
            skip(*c, QStringLiteral("the audio server is not reachable: ") + text(client->lastError()));
            finished(*c);
            return;
        }
        // Otherwise connectionReady() opens it.
        if (client->connected())
            open(*c);
    }

    void connectionReady() override
    {
        // A copy is walked because open() can finish a chime and erase it; abandoned chimes were
        // already told of their timeout and are not opened.
        for (const std::shared_ptr<Chime>& c : std::vector(chimes))
            if (!c->stream && !c->abandoned)
                open(*c);
    }

    void connectionLost(const std::string& why) override
    {
        // Chimes with a stream hear of it through the stream.
        for (const std::shared_ptr<Chime>& c : std::vector(chimes)) {
            if (c->stream)
                continue;
            skip(*c, QStringLiteral("the audio server is not reachable: ") + text(why));
            finished(*c);
        }
    }

    void open(Chime& c)
    {
        pa_context* context = client->context();
        pa_proplist* props = pa_proplist_new();
        // Tags the stream with the media role "event"; it plays on the default sink with default
        // buffer attributes, and write requests arrive through onWrite().
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
        c.stream = pa_stream_new_with_proplist(context, "TaviMac chime", &c.spec, nullptr, props);
        pa_proplist_free(props);
        if (!c.stream) {
            skip(c, QStringLiteral("cannot play the sound: ") + QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            finished(c);
            return;
        }
        pa_stream_set_state_callback(c.stream, &Player::onState, &c);
        pa_stream_set_write_callback(c.stream, &Player::onWrite, &c);
        if (pa_stream_connect_playback(c.stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            skip(c, QStringLiteral("cannot play the sound: ") + QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            finished(c);
        }
    }

    static void onState(pa_stream* s, void* userdata)
    {
        Player* self = static_cast<Chime*>(userdata)->player;
        // Held for the whole callback: finishing drops the chime from the list.
        const std::shared_ptr<Chime> c = self->owner(static_cast<Chime*>(userdata));
        if (!c)
            return;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            // READY on an abandoned chime only closes the stream; the resulting TERMINATED
            // finishes it without a second report, since skipped is already cleared.
            if (c->abandoned) {
                pa_stream_disconnect(s);
                break;
            }
            c->started = true;
            // From here the deadline measures play-out: e.g. a 0.5 s clip must be drained within
            // 2.5 s of READY.
            if (c->deadline)
                self->client->restartTimer(c->deadline, c->duration + kPlayOutSlack);
            self->feed(*c);
            break;
        case PA_STREAM_FAILED: {
            const int err = pa_context_errno(pa_stream_get_context(s));
            const QString why = QString::fromUtf8(pa_strerror(err));
            self->skip(*c, c->started ? QStringLiteral("the sound was cut off: ") + why
                                      : QStringLiteral("the audio server refused the sound: ") + why);
            // A request the client gave up on may still be carried out by a server that
            // wakes up later; only a new connection makes sure it is not.
            if (err == PA_ERR_TIMEOUT)
                self->client->post([self] { self->client->dropConnection("a sound request timed out"); }, self);
            self->finished(*c);
            break;
        }
        case PA_STREAM_TERMINATED:
            // After onDrained()'s disconnect this is the normal end; otherwise the reason depends
            // on whether the server had set the stream going.
            if (!c->drained)
                self->skip(*c, c->started ? QStringLiteral("the sound was cut off") : QStringLiteral("the audio server closed the sound"));
            self->finished(*c);
            break;
        default:
            break;
        }
    }

    static void onWrite(pa_stream*, size_t, void* userdata)
    {
        Player* self = static_cast<Chime*>(userdata)->player;
        // The server wants more data; feed() writes up to what it will take now.
        if (const std::shared_ptr<Chime> c = self->owner(static_cast<Chime*>(userdata)))
            self->feed(*c);
    }

    // Writes as much of the clip as the server takes now; the rest when it asks again.
    void feed(Chime& c)
    {
        if (!c.started || c.abandoned || c.draining || !c.stream)
            return;
        const QByteArray& pcm = c.clip->pcm;
        const size_t frame = pa_frame_size(&c.spec);
        size_t room = pa_stream_writable_size(c.stream);
        // size_t(-1) is libpulse's error return here.
        if (room == size_t(-1)) {
            skip(c, QStringLiteral("the audio server refused the sound: ") + QString::fromUtf8(pa_strerror(pa_context_errno(client->context()))));
            finished(c);
            return;
        }
        size_t n = std::min(room, size_t(pcm.size()) - c.written);
        // Rounded down to whole frames; e.g. room 4098 with 4-byte stereo 16-bit frames writes
        // 4096, and the rest waits for the next request.
        n -= n % frame;
        if (n > 0) {
            if (pa_stream_write(c.stream, pcm.constData() + c.written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                skip(c, QStringLiteral("the audio server refused the sound: ") + QString::fromUtf8(pa_strerror(pa_context_errno(client->context()))));
                finished(c);
                return;
            }
            c.written += n;
        }
        if (c.written < size_t(pcm.size()))
            return;
        // All of it is there: draining also starts a stream shorter than the server's
        // start threshold.
        c.draining = true;
        if (pa_operation* o = pa_stream_drain(c.stream, &Player::onDrained, &c))
            pa_operation_unref(o);
    }

    static void onDrained(pa_stream* s, int, void* userdata)
    {
        Player* self = static_cast<Chime*>(userdata)->player;
        const std::shared_ptr<Chime> c = self->owner(static_cast<Chime*>(userdata));
        if (!c)
            return;
        // While the stream is still READY it is disconnected and the TERMINATED that follows ends
        // the chime; in any other state it is finished here.
        c->drained = true;
        if (pa_stream_get_state(s) == PA_STREAM_READY)
            pa_stream_disconnect(s); // the end comes as TERMINATED
        else
            self->finished(*c);
    }

    static void onDeadline(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* userdata)
    {
        Player* self = static_cast<Chime*>(userdata)->player;
        const std::shared_ptr<Chime> c = self->owner(static_cast<Chime*>(userdata));
        // The timer is freed here and deadline nulled, so drop() does not free it again.
        api->time_free(e);
        if (!c)
            return;
        c->deadline = nullptr;
        // A started chime has overrun its play-out time and ends now; one not started is
        // abandoned.
        if (c->started) {
            self->skip(*c, QStringLiteral("the audio server did not play the sound out"));
            self->finished(*c);
            return;
        }
        c->abandoned = true;
        self->skip(*c, QStringLiteral("the audio server did not answer"));
        // A stream still being set up is closed as soon as it is ready (onState).
        if (!c->stream || pa_stream_get_state(c->stream) != PA_STREAM_CREATING)
            self->finished(*c);
    }

    static void skip(Chime& c, const QString& why)
    {
        // std::exchange clears skipped before the call, so each chime reports at most once, even
        // if the callback leads back here.
        if (Skipped tell = std::exchange(c.skipped, nullptr))
            tell(why);
    }

    void drop(Chime& c)
    {
        if (c.deadline)
            client->api()->time_free(c.deadline);
        c.deadline = nullptr;
        if (!c.stream)
            return;
        // Callbacks are detached first, so nothing calls back into a chime about to be freed; the
        // stream is disconnected only when READY on a live connection, otherwise just released.
        pa_stream_set_state_callback(c.stream, nullptr, nullptr);
        pa_stream_set_write_callback(c.stream, nullptr, nullptr);
        if (pa_stream_get_state(c.stream) == PA_STREAM_READY && client->connected())
            pa_stream_disconnect(c.stream);
        pa_stream_unref(c.stream);
        c.stream = nullptr;
    }

    // The chime is over: forget it. The last owner may be this list.
    void finished(Chime& c)
    {
        drop(c);
        const std::shared_ptr<Chime> keep = owner(&c); // c stays valid until this returns
        if (keep)
            chimes.erase(std::find(chimes.begin(), chimes.end(), keep));
    }
};

PulseSystemSound::PulseSystemSound() = default;

PulseSystemSound::~PulseSystemSound()
{
    // Destroying the player here closes its chimes under the loop lock before the rest of this
    // object goes.
    m_player.reset();
}

std::shared_ptr<const PulseSystemSound::Clip> PulseSystemSound::clip(const QString& file, QString* why)
{
    // Keyed by path and called under m_mutex; a file that fails is not cached, so a later play()
    // tries it again.
    if (const auto it = m_clips.constFind(file); it != m_clips.constEnd())
        return *it;
    std::shared_ptr<const Clip> c = readWav(file, why);
    if (c)
        m_clips.insert(file, c);
    return c;
}

std::shared_ptr<const PulseSystemSound::Clip> PulseSystemSound::readWav(const QString& file, QString* why)
{
    auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return nullptr;
    };
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
    if (f.size() > kMaxFileBytes)
        return fail(QStringLiteral("%1 is too long for a sound").arg(file));
    const QByteArray d = f.readAll();
    // Chunks are walked from byte 12, each an id, a 32-bit length and a body padded to even
    // length; the last fmt chunk and the first data chunk are kept.
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE")
        return fail(QStringLiteral("%1 is not a WAV file").arg(file));

    quint16 tag = 0, channels = 0, bits = 0;
    quint32 rate = 0;
    bool haveFormat = false;
    QByteArray data;
    bool haveData = false;
    qint64 pos = 12;
    while (pos + 8 <= d.size()) {
        const QByteArray id = d.mid(pos, 4);
        const qint64 body = pos + 8;
        // A last chunk cut short gives what it has.
        const qint64 len = std::min<qint64>(u32(d, pos + 4), d.size() - body);
        if (id == "fmt " && len >= 16) {
            // Offsets in fmt: tag at 0, channels at 2, rate at 4, bits per sample at 14.
            tag = u16(d, body);
            channels = u16(d, body + 2);
            rate = u32(d, body + 4);
            bits = u16(d, body + 14);
            if (tag == 0xFFFE && len >= 26) // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag
                tag = u16(d, body + 24);
            haveFormat = true;
        } else if (id == "data" && !haveData) {
            data = d.mid(body, len);
            haveData = true;
        }
        // An odd length skips a pad byte; e.g. a 9-byte chunk at 12 has its body at 20 and the
        // next chunk at 30.
        pos = body + len + (len & 1);
    }
    if (!haveFormat || !haveData)
        return fail(QStringLiteral("%1 has no %2 chunk").arg(file, haveFormat ? "data" : "format"));

    using F = Clip::Format;
    auto clip = std::make_shared<Clip>();
    int frameBytes = 0;
    // Tag 1 is integer PCM and tag 3 IEEE float; any other pairing leaves frameBytes at 0 and is
    // refused below.
    if (tag == 1 && bits == 8)
        clip->format = F::U8, frameBytes = 1;
    else if (tag == 1 && bits == 16)
        clip->format = F::S16LE, frameBytes = 2;
    else if (tag == 1 && bits == 24)
        clip->format = F::S24LE, frameBytes = 3;
    else if (tag == 1 && bits == 32)
        clip->format = F::S32LE, frameBytes = 4;
    else if (tag == 3 && bits == 32)
        clip->format = F::Float32LE, frameBytes = 4;
    clip->channels = channels;
    // The rate is clamped to int range first; pa_sample_spec_valid() then turns away rates
    // libpulse does not take.
    clip->rate = int(std::min<quint32>(rate, 0x7fffffff));
    const pa_sample_spec spec = specOf(*clip);
    if (frameBytes == 0 || channels < 1 || channels > 8 || !pa_sample_spec_valid(&spec))
        return fail(QStringLiteral("%1: unsupported format (tag %2, %3 bits, %4 channels, %5 Hz)")
                        .arg(file).arg(tag).arg(bits).arg(channels).arg(rate));
    frameBytes *= channels;
    // A trailing partial frame is dropped; e.g. 16-bit stereo gives 4-byte frames, so a 1001-byte
    // data chunk keeps 1000.
    data.truncate(data.size() - data.size() % frameBytes);
    if (data.isEmpty())
        return fail(QStringLiteral("%1 holds no sound").arg(file));
    clip->pcm = data;
    return clip;
}

void PulseSystemSound::play(const QString& file, Skipped skipped)
{
    QString why;
    std::shared_ptr<const Clip> c;
    Player* player = nullptr;
    {
        // The clip cache and the lazily made player are guarded by m_mutex; reports and posting
        // happen outside it, and a file that fails is reported synchronously without creating a
        // player.
        std::lock_guard<std::mutex> l(m_mutex);
        c = clip(file, &why);
        if (c && !m_player)
            m_player = std::make_unique<Player>();
        player = m_player.get();
    }
    if (!c) {
        if (skipped)
            skipped(why);
        return;
    }
    if (!player->client->running()) {
        if (skipped)
            skipped(QStringLiteral("cannot start the audio client thread"));
        return;
    }
    auto chime = std::make_shared<Chime>();
    chime->player = player;
    chime->spec = specOf(*c);
    // E.g. 88200 bytes of 16-bit stereo at 44100 Hz give 500000 µs.
    chime->duration = pa_bytes_to_usec(uint64_t(c->pcm.size()), &chime->spec);
    chime->clip = std::move(c);
    chime->skipped = std::move(skipped);
    // run() takes the loop lock from this thread; posting with the player as owner lets ~Player's
    // forget() drop a start that has not run yet.
    player->client->run([player, chime] { player->start(chime); }, player);
}
