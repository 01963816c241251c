#pragma once
#include <QByteArray>

// RIFF/WAVE container around raw 16-bit little-endian PCM: 44-byte header, then the samples.
class WavWriter {
public:
    static constexpr int kHeaderBytes = 44;
    // The header for `dataBytes` bytes of PCM at the given shape.
    static QByteArray header(quint32 dataBytes, quint32 sampleRate = 16000, quint16 channels = 1);
    // Header followed by `pcm`.
    static QByteArray wrap(const QByteArray& pcm, quint32 sampleRate = 16000, quint16 channels = 1);
};
