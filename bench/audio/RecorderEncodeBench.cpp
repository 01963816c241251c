// Encoder cost per second of audio: 48 kHz stereo float in 2048-frame buffers, as the
// microphone delivers it, averaged to mono, resampled to 44.1 kHz and AAC-encoded.
#include "core/RecorderAacFile.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <vector>

class RecorderEncodeBench : public QObject {
    Q_OBJECT

private slots:
    void tenSecondsOfAudio()
    {
        constexpr int rate = 48000, channels = 2, frames = 2048, seconds = 10;
        // A voice-like mix: a gliding tone with noise, so the encoder has real work.
        std::vector<float> audio(size_t(rate) * seconds * channels);
        QRandomGenerator rng(7);
        for (size_t i = 0; i < audio.size() / channels; ++i) {
            const double t = double(i) / rate;
            const float v = float(0.3 * std::sin(2 * M_PI * (180 + 60 * std::sin(t)) * t) + 0.05 * (rng.generateDouble() - 0.5));
            audio[i * channels] = audio[i * channels + 1] = v;
        }
        QTemporaryDir dir;
        qint64 totalNs = 0;
        int runs = 0;
        QBENCHMARK {
            QElapsedTimer t;
            t.start();
            RecorderAacFile file;
            QString error;
            QVERIFY2(file.open(dir.path() + "/bench.m4a", &error), qPrintable(error));
            for (size_t off = 0; off + size_t(frames) * channels <= audio.size(); off += size_t(frames) * channels)
                file.write(audio.data() + off, frames, channels, rate);
            QVERIFY(file.finish());
            totalNs += t.nsecsElapsed();
            ++runs;
        }
        qInfo("encoder: %.2f ms per second of audio (%d runs)", totalNs / 1e6 / runs / seconds, runs);
    }
};

QTEST_GUILESS_MAIN(RecorderEncodeBench)
#include "RecorderEncodeBench.moc"
