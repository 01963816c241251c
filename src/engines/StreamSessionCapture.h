#pragma once
#include "PcmResampler.h"
#include "platform/AudioInput.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>

class StreamSessionSocket;
struct StreamUtterance;

// The capture side of a streaming session: meters, converts and keeps each buffer, and
// hands it to the socket thread without waiting for the network.
class StreamSessionCapture {
public:
    explicit StreamSessionCapture(StreamSessionSocket* socket) : m_socket(socket) {}

    // Starts taking buffers for `u` with a fresh converter and an empty recording.
    void begin(std::shared_ptr<StreamUtterance> u);
    // No buffer is taken or sent once this returns.
    void end();
    // Capture thread.
    void handle(const AudioInput::Buffer& buffer);

    float level() const { return m_level; }
    QByteArray pcm() const;

private:
    StreamSessionSocket* m_socket;
    std::atomic<float> m_level{0.0f};
    mutable std::mutex m_mutex; // guards everything below
    std::shared_ptr<StreamUtterance> m_utterance; // whose audio is taken; none when stopped
    PcmResampler m_resampler;
    QByteArray m_pcm;
};
