#pragma once
#include "../AudioInput.h"

#include <QVector>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Plays a 16-bit PCM WAV file as the microphone, in real time, in buffers of 2048
// frames on its own thread. The file comes from setFile() or TAVI_FAKE_MIC; with
// neither, it produces silence at 48 kHz until stopped. stop() returns as soon as the
// buffer being handed over (if any) is done.
class FakeAudioInput : public AudioInput {
public:
    ~FakeAudioInput() override;
    bool start(Handler handler, QString* error = nullptr, Failure onFailure = {}) override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    void setFile(const QString& path) { m_file = path; }
    // Plays as fast as possible instead of in real time.
    void setRealTime(bool on) { m_realTime = on; }
    void setFailStart(bool on) { m_failStart = on; }
    // start() succeeds, then the device reports this failure before any sound, as a
    // server that never opens the stream does. Empty: no such failure.
    void setFailLate(const QString& why) { m_failLate = why; }
    // Holds every buffer back while on, as a stuck audio server does.
    void setHold(bool on);
    // The device goes away now: the failure is reported and nothing more is delivered.
    void fail(const QString& why);
    // Blocks until the whole file has been delivered (or stop()).
    void waitUntilDrained();

    // Nothing when the file is not a PCM WAV we can read.
    static bool readWav(const QString& path, QVector<float>* samples, int* channels, int* rate, QString* error);

private:
    QString m_file;
    QString m_failLate;
    bool m_realTime = true;
    bool m_failStart = false;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_drained{false};
    std::thread m_thread;
    // Wakes the player from its real-time wait.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QString m_failure; // set by fail(), reported by the player thread
    bool m_hold = false;
};
