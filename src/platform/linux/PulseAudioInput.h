#pragma once
#include "../AudioInput.h"

#include <QByteArray>
#include <atomic>
#include <memory>
#include <mutex>

class QThread;
class PulseAudioCapture;

// The default PulseAudio source through QAudioSource, run on a thread of its own so
// buffers keep flowing while the main thread is busy. Qt 6.4 does not follow the
// server's default source, so the device is picked by asking the server for its name.
class PulseAudioInput : public AudioInput {
public:
    ~PulseAudioInput() override;
    bool start(Handler handler, QString* error = nullptr) override;
    void stop() override;
    // False once the device has gone away or the stream failed.
    bool isRunning() const override;

    // The server's default source name, or empty when it cannot be asked.
    static QByteArray defaultSourceName();
    // Whether any capture device (monitors excluded) exists.
    static bool hasCaptureDevice();

    // Buffer delivery and stop() meet here.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    QThread* m_thread = nullptr;
    PulseAudioCapture* m_capture = nullptr;
};
