#pragma once
#include "PcmResampler.h"
#include "VoiceActivityDetector.h"
#include "VoiceSession.h"
#include "core/DelayedWork.h"
#include "core/SerialQueue.h"
#include "platform/AudioInput.h"

#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class OnDeviceTranscriber;
class PolishStreamSocket;
struct OnDeviceUtterance;

// The on-device engine: the microphone cut into speech segments by a voice-activity
// detector, each segment recognised on the device as soon as it is complete, the joined
// transcript normalised and polished locally or through the service's polish stream.
class OnDeviceSession : public VoiceSession {
public:
    using DetectorFactory = std::function<std::unique_ptr<VoiceActivityDetector>(const VoiceActivityDetector::Config&, QString* error)>;
    // A local polisher: whether it can run now, and one asynchronous polish whose
    // answer (nothing when it produced none) may arrive on any thread.
    struct LocalPolisher {
        std::function<bool()> available;
        std::function<void(const QString& text, const QStringList& terms, std::function<void(std::optional<QString>)> done)> polish;
        // Starts the server ahead of need; returns at once.
        std::function<void()> warmUp;
    };

    explicit OnDeviceSession(DetectorFactory detector, OnDeviceTranscriber* transcriber = nullptr, AudioInput* input = nullptr);
    ~OnDeviceSession() override;
    OnDeviceSession(const OnDeviceSession&) = delete;
    OnDeviceSession& operator=(const OnDeviceSession&) = delete;

    void start(Callbacks callbacks) override;
    void finish() override;
    void cancel() override;
    float level() const override { return m_level; }
    std::optional<QByteArray> bufferedWav() const override;
    bool unusable(QString* why = nullptr) const override;

    void setLocalPolisher(LocalPolisher polisher) { m_local = std::move(polisher); }
    // Asked per dictation: false keeps everything on the device, so with no local
    // polisher the transcript itself is the result. Unset means allowed.
    void setServicePolishAllowed(std::function<bool()> allowed) { m_serviceAllowed = std::move(allowed); }
    // How long the polish stream may take to answer, and the whole recognition after finish().
    void setTimeouts(int polishMs, int recognitionMs);

    // "wss://" + host[:port] of the base URL + "/stream/polish?token=" + token + "&code=1".
    static QString polishURL(const QString& baseURL, const QString& token);
    static QString polishURL();
    // The detector settings the engine runs with.
    static VoiceActivityDetector::Config detectorConfig();

    static constexpr int kMinWavSamples = 4000;
    static constexpr int kPolishTimeoutMs = 20000;
    // Recognition left after the user stops; past it the audio goes to the fallback.
    static constexpr int kRecognitionTimeoutMs = 60000;

private:
    void handle(const AudioInput::Buffer& buffer);
    void stopCapture();
    void startPolish(const std::shared_ptr<OnDeviceUtterance>& u, const QString& text);
    void saveDebugRecording();
    void failNow(const std::shared_ptr<OnDeviceUtterance>& u);

    DetectorFactory m_detectorFactory;
    OnDeviceTranscriber& m_transcriber;
    AudioInput* m_fixedInput = nullptr;
    AudioInput* m_input = nullptr;
    LocalPolisher m_local;
    std::function<bool()> m_serviceAllowed;
    std::atomic<float> m_level{0.0f};
    std::shared_ptr<OnDeviceUtterance> m_current;
    quint64 m_nextId = 0;
    // Why no detector could be made, once that happened; written on the processing queue.
    struct DetectorState {
        void set(const QString& why)
        {
            std::lock_guard l(lock);
            problem = why;
        }
        bool get(QString* why) const
        {
            std::lock_guard l(lock);
            if (why && !problem.isEmpty())
                *why = problem;
            return !problem.isEmpty();
        }
        mutable std::mutex lock;
        QString problem;
    };
    std::shared_ptr<DetectorState> m_detectorState = std::make_shared<DetectorState>();
    int m_polishTimeoutMs = kPolishTimeoutMs;
    int m_recognitionTimeoutMs = kRecognitionTimeoutMs;
    DelayedWork m_recognitionDeadline;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::mutex m_captureLock; // guards the two below
    std::shared_ptr<OnDeviceUtterance> m_capturing;
    PcmResampler m_resampler{PcmResampler::Output::Float};

    QThread m_polishThread;
    PolishStreamSocket* m_polish = nullptr;
    SerialQueue m_procQueue{QStringLiteral("xin.zentel.tavi.ondevice.proc")};
};
