/*
 * Wraps one libswresample context that turns float capture buffers into 16 kHz mono. The context
 * is kept across calls, so filter state carries over while the input rate stays the same.
 * convert() validates the input and calls prepare() to create or rebuild the context. It then
 * folds multichannel input to its first channel and appends the converted samples, byte-swapping
 * 16-bit output on big-endian machines.
 */
#include "PcmResampler.h"
#include "core/FfmpegError.h"
#include "core/Log.h"

#include <QtEndian>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

PcmResampler::~PcmResampler()
{
    reset();
}

void PcmResampler::reset()
{
    // swr_free also nulls m_swr, so prepare() finds no context afterwards. Resetting the failure
    // count lets a new stream log its first failures again.
    swr_free(&m_swr);
    m_inRate = 0;
    m_failures = 0;
}

bool PcmResampler::prepare(int sampleRate, QString* error)
{
    // With the same rate and a live context, the buffered filter state is kept.
    if (m_swr && m_inRate == sampleRate)
        return true;
    reset();
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int rc = swr_alloc_set_opts2(&m_swr, &mono, m_output == Output::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, kOutRate, &mono, AV_SAMPLE_FMT_FLT, sampleRate, 0, nullptr);
    if (rc >= 0)
        rc = swr_init(m_swr);
    if (rc < 0) {
        if (error) *error = QStringLiteral("resampler setup for %1 Hz failed: %2").arg(sampleRate).arg(ffmpegError(rc));
        // Leaves m_swr null so the next call retries the setup.
        reset();
        return false;
    }
    m_inRate = sampleRate;
    return true;
}

bool PcmResampler::convert(const float* interleaved, int frames, int channels, int sampleRate, QByteArray* out, QString* error)
{
    QString why;
    if (convertOnce(interleaved, frames, channels, sampleRate, out, &why))
        return true;
    // Enough to see what went wrong without one line per buffer.
    if (m_failures++ < 3)
        Log::i(QStringLiteral("conv err ") + why);
    if (error)
        *error = why;
    return false;
}

bool PcmResampler::convertOnce(const float* interleaved, int frames, int channels, int sampleRate, QByteArray* out, QString* error)
{
    if (frames < 0 || channels <= 0 || sampleRate <= 0 || (frames > 0 && !interleaved)) {
        if (error) *error = QStringLiteral("bad input buffer: %1 frames, %2 channels, %3 Hz").arg(frames).arg(channels).arg(sampleRate);
        return false;
    }
    if (!prepare(sampleRate, error))
        return false;
    // Even an empty buffer runs prepare(), so a rate change with no frames still starts a fresh
    // stream.
    if (frames == 0)
        return true;

    const float* in = interleaved;
    if (channels > 1) {
        // Copies channel 0 of each frame into m_mono, which is reused between calls; for example,
        // stereo L R L R becomes L L.
        m_mono.resize(size_t(frames));
        for (int i = 0; i < frames; ++i)
            m_mono[size_t(i)] = interleaved[size_t(i) * size_t(channels)];
        in = m_mono.data();
    }

    // This is an upper bound for this input plus any buffered delay. *out is grown to it, then
    // shrunk to the real count n.
    const int capacity = swr_get_out_samples(m_swr, frames);
    if (capacity < 0) {
        if (error) *error = ffmpegError(capacity);
        return false;
    }
    const int width = m_output == Output::Float ? int(sizeof(float)) : 2;
    const qsizetype start = out->size();
    out->resize(start + qsizetype(capacity) * width);
    auto* dst = reinterpret_cast<uint8_t*>(out->data() + start);
    auto* src = reinterpret_cast<const uint8_t*>(in);
    const int n = swr_convert(m_swr, &dst, capacity, &src, frames);
    if (n < 0) {
        // Restores *out to its old size, so a failure appends nothing.
        out->resize(start);
        if (error) *error = ffmpegError(n);
        return false;
    }
    out->resize(start + qsizetype(n) * width);
    if (m_output == Output::Float)
        return true;
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        auto* s = reinterpret_cast<qint16*>(out->data() + start);
        for (int i = 0; i < n; ++i)
            s[i] = qToLittleEndian(s[i]);
    }
    return true;
}
