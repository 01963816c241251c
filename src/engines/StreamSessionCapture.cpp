/*
 * Meters each microphone buffer, converts it with the resampler, keeps the converted bytes and
 * posts them to the socket thread under the current utterance's id. begin() installs an utterance
 * with a fresh converter and empty recording; end() clears it so later buffers are dropped. The
 * mutex orders capture-thread handle() against the other calls.
 */
#include "StreamSessionCapture.h"

#include "StreamSessionSocket.h"
#include "VoiceSession.h"
#include "core/Log.h"

#include <cmath>

void StreamSessionCapture::begin(std::shared_ptr<StreamUtterance> u)
{
    std::lock_guard lock(m_mutex);
    m_utterance = std::move(u);
    m_resampler.reset();
    m_pcm.clear();
    m_level = 0.0f;
}

void StreamSessionCapture::end()
{
    std::lock_guard lock(m_mutex);
    m_utterance.reset();
}

QByteArray StreamSessionCapture::pcm() const
{
    std::lock_guard lock(m_mutex);
    return m_pcm;
}

void StreamSessionCapture::handle(const AudioInput::Buffer& b)
{
    // Computed before the lock and even with no utterance, so the meter keeps following the
    // microphone between utterances.
    m_level = VoiceSession::levelOf(b.samples, b.frames, b.channels);

    std::lock_guard lock(m_mutex);
    if (!m_utterance)
        return;
    QByteArray out;
    // A buffer the converter rejects, or that yields no bytes, is neither kept nor sent.
    if (!m_resampler.convert(b.samples, b.frames, b.channels, b.sampleRate, &out) || out.isEmpty())
        return;
    m_pcm.append(out);
    // Queued to the socket thread; posting never waits on the network and keeps order.
    QMetaObject::invokeMethod(m_socket, [s = m_socket, id = m_utterance->id, out] { s->sendAudio(id, out); }, Qt::QueuedConnection);
}
