#pragma once
#include <QString>
#include <functional>

// Captures the default microphone. Buffers arrive on the capture thread as interleaved
// float samples at the device rate, about 2048 frames each.
class AudioInput {
public:
    struct Buffer {
        const float* samples = nullptr;
        int frames = 0;
        int channels = 1;
        int sampleRate = 0;
    };
    using Handler = std::function<void(const Buffer&)>;
    virtual ~AudioInput() = default;
    // False with a reason in *error when capture cannot start (or is unsupported).
    virtual bool start(Handler, QString* error = nullptr)
    {
        if (error) *error = QStringLiteral("audio input unavailable");
        return false;
    }
    virtual void stop() {}
    virtual bool isRunning() const { return false; }
};
