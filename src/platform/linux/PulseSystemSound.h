#pragma once
#include "../SystemSound.h"

#include <QByteArray>
#include <QHash>

#include <memory>
#include <mutex>

// Short sounds as playback streams on the shared PulseAudio connection (PulseClient),
// set up and fed on its mainloop thread: play() reads the file (once; it is kept) and
// queues the rest, so no caller ever waits for the audio server. A server that does not
// set the stream going within a second and a half skips the sound, reported through
// `skipped`; one that wakes up later does not play it late.
class PulseSystemSound : public SystemSound {
public:
    PulseSystemSound();
    ~PulseSystemSound() override;
    PulseSystemSound(const PulseSystemSound&) = delete;
    PulseSystemSound& operator=(const PulseSystemSound&) = delete;

    void play(const QString& file, Skipped skipped = {}) override;

    // A sound file's samples, interleaved, as the file holds them.
    struct Clip {
        enum class Format { U8, S16LE, S24LE, S32LE, Float32LE };
        Format format = Format::S16LE;
        int channels = 0;
        int rate = 0;
        QByteArray pcm; // whole frames only
    };
    // One play(): its stream and its deadline.
    struct Chime;
    // Every chime still under way; lives on the mainloop thread.
    struct Player;

    // Reads a PCM WAV file (8, 16, 24 or 32-bit integer or 32-bit float, 1 to 8
    // channels); null with the reason in *why otherwise.
    static std::shared_ptr<const Clip> readWav(const QString& file, QString* why);

private:
    std::shared_ptr<const Clip> clip(const QString& file, QString* why);

    std::mutex m_mutex; // play() may come from any thread
    QHash<QString, std::shared_ptr<const Clip>> m_clips;
    std::unique_ptr<Player> m_player; // connects on first use
};
