/*
 * Writes mono AAC audio to a file through FFmpeg. open() creates the owner-only file, sets up the
 * muxer chosen from the path and an "aac" encoder at kSampleRate, and writes the header. write()
 * averages the interleaved channels to mono, resamples them to the encoder's planar float format
 * and queues them in a FIFO, which is cut into encoder-sized frames. finish() flushes the
 * resampler, the FIFO and the encoder, writes the trailer and releases everything. State owns
 * every FFmpeg object and frees it on destruction, so resetting it is the whole cleanup at any
 * step; once a write fails, the failed flag makes later writes return false and makes finish skip
 * the flush.
 */
#include "RecorderAacFile.h"
#include "FfmpegError.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <mutex>
#include <vector>

struct RecorderAacFile::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int swrRate = 0;
    // Counts samples at the encoder rate, because the encoder time base is 1/kSampleRate; each
    // frame moves it on by its own sample count.
    int64_t pts = 0;
    bool headerWritten = false;
    // Set by the first failing write and kept until finish().
    bool failed = false;
    // Scratch buffers reused across writes: the per-frame channel average, then the resampler's
    // output before it enters the FIFO.
    std::vector<float> mono;
    std::vector<float> resampled;

    // Frees whatever a partly completed open() left; the output is closed first because
    // avformat_free_context does not close it.
    ~State()
    {
        if (fmt) {
            if (fmt->pb)
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
        avcodec_free_context(&enc);
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    bool drainPackets()
    {
        for (;;) {
            const int r = avcodec_receive_packet(enc, packet);
            // EAGAIN means the encoder wants more input and EOF means it has been drained after a
            // null frame; both count as success.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            // The muxer may change the stream time base while writing the header, so packets go
            // from 1/kSampleRate to whatever it chose.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(fmt, packet) < 0)
                return false;
        }
    }

    // Encodes whole frames from the FIFO; with `all`, the last partial one too.
    bool encodeFifo(bool all)
    {
        // For example, with a frame size of 1024 and 2500 samples queued, a normal call encodes
        // two frames and leaves 452; with `all` it also sends one frame of 452.
        const int size = enc->frame_size;
        while (av_audio_fifo_size(fifo) >= size || (all && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo));
            // av_frame_get_buffer needs a frame without buffers, and the previous buffer may still
            // be referenced by the encoder.
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = enc->sample_fmt;
            frame->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
            if (av_frame_get_buffer(frame, 0) < 0)
                return false;
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n)
                return false;
            frame->pts = pts;
            pts += n;
            if (avcodec_send_frame(enc, frame) < 0 || !drainPackets())
                return false;
        }
        return true;
    }

    bool push(const float* samples, int n)
    {
        if (n <= 0)
            return true;
        // The FIFO is planar with one channel, so a single plane pointer; the API takes void** but
        // only reads from it here.
        void* planes[1] = {const_cast<float*>(samples)};
        return av_audio_fifo_write(fifo, planes, n) == n;
    }

    bool resample(const float* in, int n)
    {
        // Room for n input samples plus whatever the resampler still holds, with 16 to spare.
        const int cap = int(swr_get_out_samples(swr, n)) + 16;
        resampled.resize(size_t(cap));
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(resampled.data())};
        const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
        // A null input with n = 0 flushes the samples the resampler has buffered.
        const int got = swr_convert(swr, out, cap, in ? src : nullptr, n);
        return got >= 0 && push(resampled.data(), got);
    }

    // The resampler is rebuilt only when the input rate changes. Before the old one is dropped,
    // its buffered tail is flushed into the FIFO so the audio at the change is kept. It converts
    // packed float mono at `rate` to planar float mono at kSampleRate.
    bool configureResampler(int rate)
    {
        if (swr && rate == swrRate)
            return true;
        if (swr && !resample(nullptr, 0))
            return false;
        swr_free(&swr);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLTP, kSampleRate, &mono, AV_SAMPLE_FMT_FLT, rate, 0, nullptr) < 0
            || swr_init(swr) < 0)
            return false;
        swrRate = rate;
        return true;
    }
};

// Defined here, where State is complete, as std::unique_ptr<State> requires.
RecorderAacFile::RecorderAacFile() = default;
RecorderAacFile::~RecorderAacFile() = default;

// True only between a successful header write and finish(); a failed open() resets m.
bool RecorderAacFile::isOpen() const
{
    return m && m->headerWritten;
}

bool RecorderAacFile::open(const QString& path, QString* error)
{
    static std::once_flag quiet;
    // The log level is lowered to errors once per process.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    // A repeated open() drops any earlier State without writing its trailer.
    m = std::make_unique<State>();
    // Frees everything built so far, which leaves isOpen() false.
    auto fail = [&](const QString& why) {
        m.reset();
        if (error) *error = why;
        return false;
    };
    // Created here, owner-only, so the muxer's open finds it and keeps its mode.
    QFile created(path);
    if (!created.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot create %1: %2").arg(path, created.errorString()));
    created.close();
    const QByteArray file = QFile::encodeName(path);
    // With no format given, the muxer is chosen from the file name's extension.
    int r = avformat_alloc_output_context2(&m->fmt, nullptr, nullptr, file.constData());
    if (r < 0 || !m->fmt)
        return fail(QStringLiteral("no muxer for %1: %2").arg(path, ffmpegError(r)));
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return fail(QStringLiteral("the aac encoder is not available"));
    m->enc = avcodec_alloc_context3(codec);
    m->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    m->enc->sample_rate = kSampleRate;
    av_channel_layout_default(&m->enc->ch_layout, 1);
    m->enc->bit_rate = kBitRate;
    m->enc->time_base = AVRational{1, kSampleRate};
    // Containers that carry the codec configuration in their header get it from the encoder's
    // extradata.
    if (m->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        m->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(m->enc, codec, nullptr)) < 0)
        return fail(QStringLiteral("cannot open the aac encoder: %1").arg(ffmpegError(r)));
    m->stream = avformat_new_stream(m->fmt, nullptr);
    if (!m->stream)
        return fail(QStringLiteral("cannot add an audio stream"));
    m->stream->time_base = m->enc->time_base;
    // No encoder banner in the file: a recording is data, and the header stays small.
    m->fmt->flags |= AVFMT_FLAG_BITEXACT;
    avcodec_parameters_from_context(m->stream->codecpar, m->enc);
    if ((r = avio_open(&m->fmt->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(path, ffmpegError(r)));
    if ((r = avformat_write_header(m->fmt, nullptr)) < 0)
        return fail(QStringLiteral("cannot write the header of %1: %2").arg(path, ffmpegError(r)));
    m->headerWritten = true;
    // The FIFO starts with room for four frames; av_audio_fifo_write grows it as needed.
    m->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, m->enc->frame_size * 4);
    m->frame = av_frame_alloc();
    m->packet = av_packet_alloc();
    // These are allocated after the header, so a failure here leaves a file holding only a header.
    if (!m->fifo || !m->frame || !m->packet)
        return fail(QStringLiteral("out of memory"));
    return true;
}

bool RecorderAacFile::write(const float* interleaved, int frames, int channels, int sampleRate)
{
    if (!isOpen() || m->failed)
        return false;
    // Empty input succeeds without touching the file.
    if (frames <= 0 || channels <= 0 || sampleRate <= 0 || !interleaved)
        return true;
    m->mono.resize(size_t(frames));
    // Channels are averaged; for example, a stereo frame (0.5, -0.1) becomes 0.2.
    for (int i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[size_t(i) * channels + c];
        m->mono[size_t(i)] = sum / float(channels);
    }
    // Only whole frames are encoded here; the partial remainder waits in the FIFO for the next
    // write or for finish().
    const bool ok = m->configureResampler(sampleRate) && m->resample(m->mono.data(), frames) && m->encodeFifo(false);
    if (!ok)
        m->failed = true;
    return ok;
}

bool RecorderAacFile::finish()
{
    if (!isOpen())
        return false;
    // After a failed write nothing more is flushed, but the trailer below is still written.
    bool ok = !m->failed;
    if (ok && m->swr)
        ok = m->resample(nullptr, 0);
    ok = ok && m->encodeFifo(true);
    // A null frame puts the encoder into draining, and drainPackets then stops at EOF.
    if (ok && avcodec_send_frame(m->enc, nullptr) >= 0)
        ok = m->drainPackets();
    // The index is written even after a failure so what was encoded stays playable.
    ok = av_write_trailer(m->fmt) >= 0 && ok;
    // Afterwards isOpen() is false, so a second finish() returns false.
    m.reset();
    return ok;
}
