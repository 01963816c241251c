/*
 * Plays samples through a handler on a player thread started by start(), which first reads the WAV
 * or chooses silence. Each loop the player waits under m_mutex until it is not held, stopped or
 * failed, builds a Buffer pointing into the samples or into a silence block, calls the handler
 * without the lock, then paces itself. stop(), setHold() and fail() change state under m_mutex and
 * notify m_wake so a waiting player reacts at once. m_drained is set once the file is used up, and
 * waitUntilDrained() polls it.
 */
#include "FakeAudioInput.h"

#include <QFile>
#include <QtEndian>
#include <chrono>

FakeAudioInput::~FakeAudioInput()
{
    stop();
}

bool FakeAudioInput::readWav(const QString& path, QVector<float>* samples, int* channels, int* rate, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = f.errorString();
        return false;
    }
    const QByteArray d = f.readAll();
    // The RIFF header takes 12 bytes: "RIFF", a size, then "WAVE"; chunks start at byte 12.
    if (d.size() < 12 || !d.startsWith("RIFF") || d.mid(8, 4) != "WAVE") {
        if (error) *error = QStringLiteral("not a WAV file");
        return false;
    }
    int bits = 0, format = 0;
    *channels = 0;
    *rate = 0;
    qsizetype pos = 12;
    // Each chunk is a four-byte id and a little-endian length before its body; other chunks are
    // stepped over, and an odd length skips a pad byte, so a 3-byte chunk at 12 moves pos to 12 +
    // 8 + 3 + 1 = 24.
    while (pos + 8 <= d.size()) {
        const QByteArray id = d.mid(pos, 4);
        const quint32 len = qFromLittleEndian<quint32>(d.constData() + pos + 4);
        const qsizetype body = pos + 8;
        // Format tag, channel count, sample rate and bits per sample sit at offsets 0, 2, 4 and 14
        // of the fmt body.
        if (id == "fmt " && body + 16 <= d.size()) {
            format = qFromLittleEndian<quint16>(d.constData() + body);
            *channels = qFromLittleEndian<quint16>(d.constData() + body + 2);
            *rate = int(qFromLittleEndian<quint32>(d.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(d.constData() + body + 14);
        } else if (id == "data") {
            // The data chunk must come after a fmt chunk describing 16-bit PCM (format 1); a data
            // chunk met before fmt still sees zeros and is rejected.
            if (format != 1 || bits != 16 || *channels <= 0 || *rate <= 0) {
                if (error) *error = QStringLiteral("only 16-bit PCM WAV is supported");
                return false;
            }
            // The length is clamped to the bytes present, so a cut-off file yields what is there;
            // samples stay interleaved, so n counts samples over all channels, and each is scaled
            // by 1/32768 to lie between -1.0 and just under 1.0.
            const qsizetype n = std::min<qsizetype>(len, d.size() - body) / 2;
            samples->resize(n);
            for (qsizetype i = 0; i < n; ++i)
                (*samples)[i] = qFromLittleEndian<qint16>(d.constData() + body + 2 * i) / 32768.0f;
            return true;
        }
        pos = body + len + (len & 1);
    }
    if (error) *error = QStringLiteral("WAV file has no data");
    return false;
}

bool FakeAudioInput::start(Handler handler, QString* error, Failure onFailure)
{
    // A second start() first ends and joins the previous player.
    stop();
    if (m_failStart) {
        if (error) *error = QStringLiteral("fake microphone refused to start");
        return false;
    }
    QString file = m_file.isEmpty() ? qEnvironmentVariable("TAVI_FAKE_MIC") : m_file;
    QVector<float> samples;
    int channels = 1, rate = 48000;
    if (!file.isEmpty() && !readWav(file, &samples, &channels, &rate, error))
        return false;
    // Silence only when no file is named at all; a named file that cannot be read makes start()
    // fail instead.
    const bool loopSilence = file.isEmpty();
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // The late failure is set under the lock before the thread exists, so the player reports
        // it before its first buffer.
        m_failure = m_failLate;
    }
    m_running = true;
    m_drained = false;
    m_thread = std::thread([this, handler = std::move(handler), onFailure = std::move(onFailure), samples = std::move(samples),
                               channels, rate, loopSilence] {
        constexpr int kFrames = 2048;
        QVector<float> silence(kFrames * channels, 0.0f);
        auto next = std::chrono::steady_clock::now();
        qsizetype frame = 0;
        // total counts whole frames; a trailing partial frame is never played.
        const qsizetype total = samples.size() / channels;
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_mutex);
                // While m_hold is on, the player waits here, before building a buffer, until
                // released, stopped or failed.
                m_wake.wait(l, [this] { return !m_running || !m_failure.isEmpty() || !m_hold; });
                if (!m_running)
                    return;
                if (!m_failure.isEmpty()) {
                    // The failure is taken and m_running cleared while locked, but onFailure runs
                    // unlocked, so it may call stop() from this thread, where stop() skips the
                    // join.
                    const QString why = std::exchange(m_failure, QString());
                    m_running = false;
                    l.unlock();
                    if (onFailure)
                        onFailure(why);
                    return;
                }
            }
            AudioInput::Buffer b;
            b.channels = channels;
            b.sampleRate = rate;
            // Once the file runs out the player keeps sending 2048-frame silence blocks instead of
            // ending, and marks m_drained.
            if (loopSilence || frame >= total) {
                if (!loopSilence && !m_drained)
                    m_drained = true;
                b.samples = silence.constData();
                b.frames = kFrames;
            } else {
                b.samples = samples.constData() + frame * channels;
                b.frames = int(std::min<qsizetype>(kFrames, total - frame));
                frame += b.frames;
            }
            handler(b);
            std::unique_lock<std::mutex> l(m_mutex);
            if (m_realTime) {
                // Deadlines accumulate from the first buffer rather than from now, so time spent
                // in the handler does not add drift; 2048 frames at 48000 Hz add 42666
                // microseconds.
                next += std::chrono::microseconds(qint64(b.frames) * 1000000 / rate);
                m_wake.wait_until(l, next, [this] { return !m_running || !m_failure.isEmpty(); });
            } else if (m_drained) {
                // Not in real time: no pause while file data remains, then 5 ms per silence block
                // so the thread does not spin.
                m_wake.wait_for(l, std::chrono::milliseconds(5), [this] { return !m_running || !m_failure.isEmpty(); });
            }
        }
    });
    return true;
}

void FakeAudioInput::stop()
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_running = false;
        m_failure.clear();
    }
    m_wake.notify_all();
    // Joining from the player thread itself would deadlock, so a stop() made inside a handler only
    // clears the flag.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void FakeAudioInput::setHold(bool on)
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_hold = on;
    }
    m_wake.notify_all();
}

void FakeAudioInput::fail(const QString& why)
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        // Ignored when not running, so a failure cannot be left waiting for the next start().
        if (!m_running)
            return;
        m_failure = why.isEmpty() ? QStringLiteral("fake microphone went away") : why;
    }
    m_wake.notify_all();
}

void FakeAudioInput::waitUntilDrained()
{
    // Also returns when the player stops, through stop() or a failure.
    while (m_running && !m_drained)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
