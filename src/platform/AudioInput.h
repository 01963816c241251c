#pragma once
#include <QString>
#include <functional>

// Captures the default microphone. Buffers arrive on the capture thread as interleaved
// float samples at the device rate, about 2048 frames each. start() and stop() return
// within milliseconds whatever the audio server does: the device opens in the background.
class AudioInput {
public:
    struct Buffer {
        const float* samples = nullptr;
        int frames = 0;
        int channels = 1;
        int sampleRate = 0;
    };
    using Handler = std::function<void(const Buffer&)>;
    // Why capture ended by itself; called at most once, on the capture thread. Neither
    // callback may call start() or stop(): hand that to another thread.
    using Failure = std::function<void(const QString& why)>;
    virtual ~AudioInput() = default;
    // False with a reason in *error when capture cannot even begin (or is unsupported).
    // Otherwise true; a device that then cannot be opened, goes away or stops delivering
    // is reported through onFailure. Neither callback runs once stop() has returned.
    virtual bool start(Handler, QString* error = nullptr, Failure = {})
    {
        if (error) *error = QStringLiteral("audio input unavailable");
        return false;
    }
    virtual void stop() {}
    // True from a successful start() until stop() or a failure.
    virtual bool isRunning() const { return false; }
};
