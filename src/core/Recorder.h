#pragma once
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The batch-mode microphone recording: a file (0600, "tavi_rec.m4a" for dictation) in this
// user's private runtime folder, AAC 44,100 Hz mono at 64 kb/s, with a level meter for the
// overlay. start() and stop() run on the main thread and never wait for the audio server.
class Recorder {
public:
    // A file this size or smaller counts as no recording.
    static constexpr qint64 kMinBytes = 1200;

    // Each user of the microphone records into a file of its own, so that one recording
    // never deletes another.
    explicit Recorder(const QString& fileName = QStringLiteral("tavi_rec.m4a"));
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts a new recording, deleting the previous file first.
    void start();
    // Stops and returns the file's bytes, or nothing when there are kMinBytes or fewer.
    std::optional<QByteArray> stop();
    // Asks for the microphone; done(granted) runs on the main thread.
    static void requestMic(std::function<void(bool)> done);

    // A recording is running and its microphone is delivering.
    bool isRecording() const;
    // Average power of channel 0 over the latest buffer, in dB (-160 for silence or no recording).
    float averagePower() const;
    // The overlay's level: (power + 55) / 55, clamped to 0..1.
    static float levelForPower(float dB);
    QString fileURL() const { return m_fileURL; }

private:
    struct Active;
    QString recordingPath() const;
    QString m_fileName;
    QString m_fileURL;
    std::shared_ptr<Active> m_recorder;
};
