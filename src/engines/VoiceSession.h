#pragma once
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// One utterance at a time: start, any number of level() polls, then finish or cancel.
// Every callback is delivered on the main thread, in the order the engine produced it.
class VoiceSession {
public:
    struct Callbacks {
        std::function<void(const QString&)> onPartial;
        std::function<void(const QString&)> onSttFinal;
        std::function<void(const QString&)> onPolishPartial;
        std::function<void(const QString& final, const QString& polished, bool reverted)> onDone;
        std::function<void()> onFail;
    };
    virtual ~VoiceSession() = default;
    virtual void start(Callbacks callbacks) = 0;
    virtual void finish() = 0;
    virtual void cancel() = 0;
    // 0..1: (20·log10(rms) + 55) / 55 over the latest buffer's first channel.
    virtual float level() const = 0;
    // Nothing when fewer than 4000 samples were captured.
    virtual std::optional<QByteArray> bufferedWav() const = 0;
    // True when this engine cannot serve another dictation (its model failed to load);
    // the reason goes to *why. The controller then changes engines.
    virtual bool unusable(QString* why = nullptr) const
    {
        Q_UNUSED(why);
        return false;
    }

    // The shared level formula, rms floored at 1e-7.
    static float levelFromRms(double rms);
    // The level of one capture buffer: the rms of its first channel.
    static float levelOf(const float* interleaved, int frames, int channels);
};
