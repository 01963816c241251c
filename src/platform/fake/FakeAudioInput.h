#pragma once
#include "../AudioInput.h"

#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

// Plays a 16-bit PCM WAV file as the microphone, in real time, in buffers of 2048
// frames on its own thread. The file comes from setFile() or TAVI_FAKE_MIC; with
// neither, it produces silence at 48 kHz until stopped.
class FakeAudioInput : public AudioInput {
public:
    ~FakeAudioInput() override;
    bool start(Handler handler, QString* error = nullptr) override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    void setFile(const QString& path) { m_file = path; }
    // Plays as fast as possible instead of in real time.
    void setRealTime(bool on) { m_realTime = on; }
    void setFailStart(bool on) { m_failStart = on; }
    // Blocks until the whole file has been delivered (or stop()).
    void waitUntilDrained();

    // Nothing when the file is not a PCM WAV we can read.
    static bool readWav(const QString& path, QVector<float>* samples, int* channels, int* rate, QString* error);

private:
    QString m_file;
    bool m_realTime = true;
    bool m_failStart = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_drained{false};
    std::thread m_thread;
    std::mutex m_mutex;
};
