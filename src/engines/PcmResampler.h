#pragma once
#include <QByteArray>
#include <QString>
#include <vector>

struct SwrContext;

// Turns float capture buffers of any rate into 16 kHz mono signed 16-bit little-endian
// PCM, or 32-bit float samples in the machine's order. Only the first channel is kept, as the level meter does. Filter state carries over
// from one buffer to the next; a change of input rate starts a fresh stream.
class PcmResampler {
public:
    static constexpr int kOutRate = 16000;

    enum class Output { S16LE, Float };
    explicit PcmResampler(Output output = Output::S16LE) : m_output(output) {}
    ~PcmResampler();
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    // Converts one buffer of interleaved samples and appends the result to *out.
    // False, with a reason in *error and *out untouched, when it cannot; the first few
    // failures of a stream go to the log.
    bool convert(const float* interleaved, int frames, int channels, int sampleRate, QByteArray* out, QString* error = nullptr);
    // Drops buffered filter state (and the failure count); the next buffer starts a new stream.
    void reset();

private:
    bool convertOnce(const float* interleaved, int frames, int channels, int sampleRate, QByteArray* out, QString* error);
    bool prepare(int sampleRate, QString* error);

    Output m_output;
    SwrContext* m_swr = nullptr;
    int m_inRate = 0;
    int m_failures = 0;
    std::vector<float> m_mono;
};
