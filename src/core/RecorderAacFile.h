#pragma once
#include "AacWriter.h"

#include <memory>

// The FFmpeg writer behind AacWriter ("aac" encoder, the muxer chosen for ".m4a"):
// channels are averaged and the result resampled. Built into libtavi_aac.so only.
class RecorderAacFile : public AacWriter {
public:
    RecorderAacFile();
    ~RecorderAacFile() override;
    RecorderAacFile(const RecorderAacFile&) = delete;
    RecorderAacFile& operator=(const RecorderAacFile&) = delete;

    bool open(const QString& path, QString* error) override;
    bool write(const float* interleaved, int frames, int channels, int sampleRate) override;
    bool finish() override;
    bool isOpen() const override;

private:
    struct State;
    std::unique_ptr<State> m;
};
