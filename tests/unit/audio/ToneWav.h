/*
 * Writes a 16-bit PCM WAV holding a sine tone, building the 44-byte header and samples in memory,
 * and returns true only if the file opened and every byte was written.
 */
#pragma once
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cmath>

// Writes a 16-bit PCM WAV of a sine tone, the same on every channel.
inline bool writeToneWav(const QString& path, double seconds, int rate, int channels, double hz, double amplitude)
{
    const int frames = int(seconds * rate);
    QByteArray pcm;
    pcm.reserve(frames * channels * 2);
    for (int i = 0; i < frames; ++i) {
        // Scaled to 32767 and rounded; amplitude 0.5 peaks at lround(16383.5) = 16384.
        const qint16 v = qint16(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
        for (int c = 0; c < channels; ++c) {
            char b[2];
            qToLittleEndian(v, b);
            pcm.append(b, 2);
        }
    }
    auto u32 = [](quint32 v) { char b[4]; qToLittleEndian(v, b); return QByteArray(b, 4); };
    auto u16 = [](quint16 v) { char b[2]; qToLittleEndian(v, b); return QByteArray(b, 2); };
    // 36 is 4 bytes of "WAVE", 24 of fmt chunk and 8 of data header, so the RIFF size is 36 plus
    // the sample bytes.
    QByteArray wav = "RIFF" + u32(quint32(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(quint16(channels))
        + u32(quint32(rate)) + u32(quint32(rate * channels * 2)) + u16(quint16(channels * 2)) + u16(16)
        + "data" + u32(quint32(pcm.size())) + pcm;
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(wav) == wav.size();
}
