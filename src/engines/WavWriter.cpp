/*
 * Builds the 44-byte RIFF/WAVE header for 16-bit integer PCM; put() writes each field
 * little-endian.
 */
#include "WavWriter.h"

#include <QtEndian>

namespace {
template <class T>
void put(QByteArray& out, T value)
{
    char b[sizeof(T)];
    qToLittleEndian(value, b);
    out.append(b, sizeof(T));
}
} // namespace

QByteArray WavWriter::header(quint32 dataBytes, quint32 sampleRate, quint16 channels)
{
    constexpr quint16 bits = 16;
    const quint16 blockAlign = channels * bits / 8;
    QByteArray h;
    h.reserve(kHeaderBytes);
    h.append("RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: the other 36 header bytes plus the
    // data.
    put<quint32>(h, dataBytes + 36);
    h.append("WAVE", 4);
    h.append("fmt ", 4);
    // A plain PCM fmt chunk body is 16 bytes.
    put<quint32>(h, 16);
    put<quint16>(h, 1); // integer PCM
    put<quint16>(h, channels);
    put<quint32>(h, sampleRate);
    // Byte rate: 16000 Hz mono gives blockAlign 2, so 32000 bytes per second.
    put<quint32>(h, sampleRate * blockAlign);
    put<quint16>(h, blockAlign);
    put<quint16>(h, bits);
    h.append("data", 4);
    put<quint32>(h, dataBytes);
    return h;
}

QByteArray WavWriter::wrap(const QByteArray& pcm, quint32 sampleRate, quint16 channels)
{
    QByteArray out = header(quint32(pcm.size()), sampleRate, channels);
    out.append(pcm);
    return out;
}
