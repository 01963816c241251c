#pragma once
#include <QString>

#include <memory>

// An M4A file being written: AAC-LC through FFmpeg's "aac" encoder, 44,100 Hz mono at
// 64 kb/s. Input is interleaved float at any rate and channel count; channels are
// averaged and the result resampled. Not thread-safe: one writer thread at a time.
class RecorderAacFile {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRate = 64000;

    RecorderAacFile();
    ~RecorderAacFile();
    RecorderAacFile(const RecorderAacFile&) = delete;
    RecorderAacFile& operator=(const RecorderAacFile&) = delete;

    // Creates the file (readable by its owner only) and writes its header; false with a
    // reason otherwise.
    bool open(const QString& path, QString* error);
    // False once the encoder or the file has failed (the rest of the audio is dropped).
    bool write(const float* interleaved, int frames, int channels, int sampleRate);
    // Flushes the encoder and writes the index; the file is complete afterwards.
    bool finish();
    bool isOpen() const;

private:
    struct State;
    std::unique_ptr<State> m;
};
