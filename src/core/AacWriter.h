#pragma once
#include <QString>

// An M4A file being written: AAC-LC, 44,100 Hz mono at 64 kb/s. Input is interleaved
// float at any rate and channel count. Not thread-safe: one writer thread at a time.
class AacWriter {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 64000;

    virtual ~AacWriter() = default;
    // Creates the file (readable by its owner only) and writes its header; false with a
    // reason otherwise.
    virtual bool open(const QString& path, QString* error) = 0;
    // False once the encoder or the file has failed (the rest of the audio is dropped).
    virtual bool write(const float* interleaved, int frames, int channels, int sampleRate) = 0;
    // Flushes the encoder and writes the index; the file is complete afterwards.
    virtual bool finish() = 0;
    virtual bool isOpen() const = 0;
};

// Changes whenever AacWriter does, so that a module built against another one is refused.
inline constexpr int kAacWriterAbi = 1;
