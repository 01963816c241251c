/*
 * Produces test speech: speak runs espeak-ng with the cmn voice into a WAV file, then walks its
 * RIFF chunks to find the format and the 16-bit samples. It scales them to floats and passes them
 * through PcmResampler. It then reads the result back as 16-bit samples and scales again to
 * floats. Any failure returns an empty vector and sets *error. appendSilence pads with zeros at
 * 16000 samples per second.
 */
#pragma once
// Mandarin phrases spoken by espeak-ng, as 16 kHz mono float samples.
#include "engines/PcmResampler.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <cstring>
#include <vector>

namespace SpokenPhrases {

// `text` spoken into dir/name.wav; empty with the reason in *error when it cannot be.
inline std::vector<float> speak(const QString& text, const QString& dir, const QString& name, QString* error)
{
    const QString wav = dir + "/" + name + ".wav";
    QProcess p;
    p.start("espeak-ng", {"-v", "cmn", "-w", wav, text});
    // The run is bounded at 60 s. A timeout or a nonzero exit code yields an empty result.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = "espeak-ng failed: " + p.errorString() + " " + QString::fromLocal8Bit(p.readAllStandardError());
        return {};
    }
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = wav + ": " + f.errorString();
        return {};
    }
    const QByteArray b = f.readAll();
    // RIFF chunks: "fmt " gives the rate and channels, "data" the 16-bit samples.
    int rate = 0, channels = 0, offset = 12;
    QByteArray pcm;
    while (offset + 8 <= b.size()) {
        const QByteArray id = b.mid(offset, 4);
        quint32 size = qFromLittleEndian<quint32>(b.constData() + offset + 4);
        const int body = offset + 8;
        // In the fmt body, channels sit at offset 2 and the sample rate at offset 4, both
        // little-endian.
        if (id == "fmt " && body + 16 <= b.size()) {
            channels = qFromLittleEndian<quint16>(b.constData() + body + 2);
            rate = int(qFromLittleEndian<quint32>(b.constData() + body + 4));
        } else if (id == "data") {
            // The length is clamped to the bytes actually present, in case the declared size runs
            // past the end of the file.
            pcm = b.mid(body, int(qMin<qint64>(size, b.size() - body)));
            break;
        }
        // Chunks are padded to an even size. A 17-byte chunk starting at body 20 puts the next
        // chunk at 38.
        offset = body + int(size) + int(size & 1);
    }
    if (rate <= 0 || channels <= 0 || pcm.isEmpty()) {
        *error = wav + ": not a 16-bit PCM WAV file";
        return {};
    }
    // There are two bytes per sample, so 8000 bytes of stereo data make 2000 frames.
    const int frames = int(pcm.size() / 2 / channels);
    std::vector<float> in(size_t(frames) * size_t(channels));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0f;
    PcmResampler r;
    QByteArray out;
    if (!r.convert(in.data(), frames, channels, rate, &out, error))
        return {};
    std::vector<float> samples(size_t(out.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(out.constData() + 2 * i) / 32768.0f;
    return samples;
}

inline void appendSilence(std::vector<float>* samples, double seconds)
{
    // One second appends 16000 zero samples.
    samples->insert(samples->end(), size_t(seconds * 16000), 0.0f);
}

} // namespace SpokenPhrases
