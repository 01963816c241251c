/*
 * Tests PcmResampler and WavWriter. PcmResampler turns interleaved float buffers of any rate and
 * channel count into 16 kHz mono 16-bit little-endian PCM, appended to a QByteArray.
 * WavWriter::wrap puts a 44-byte WAV header in front of such PCM. Helpers build a sine on the
 * first channel, decode the output back into samples, and measure frequency and peak over the
 * middle 80 percent. One resampler object is fed successive chunks, so the tests also cover state
 * kept across calls, a change of rate, and recovery after a refused buffer.
 */
#include "engines/PcmResampler.h"
#include "engines/WavWriter.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <vector>

namespace {
// Interleaved frames with the sine on channel 0 and every other channel fixed at otherChannels.
// For example, 3 frames of 2 channels give six values, with the sine at indexes 0, 2 and 4.
std::vector<float> tone(double hz, int rate, int frames, int channels, float amplitude, float otherChannels)
{
    std::vector<float> out(size_t(frames) * size_t(channels), otherChannels);
    for (int i = 0; i < frames; ++i)
        out[size_t(i) * size_t(channels)] = amplitude * float(std::sin(2.0 * M_PI * hz * i / rate));
    return out;
}

std::vector<qint16> samplesOf(const QByteArray& pcm)
{
    // An odd trailing byte is dropped by the integer division.
    std::vector<qint16> s(size_t(pcm.size() / 2));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return s;
}

// Upward zero crossings per second over the middle of the signal, away from filter edges.
double frequencyOf(const std::vector<qint16>& s, int rate)
{
    // Skips the first and last tenth; for 32000 samples the window runs from index 3200 to 28800.
    const size_t from = s.size() / 10, to = s.size() - s.size() / 10;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            ++crossings;
    // Each period has one upward crossing, so crossings times the rate over the window length
    // gives Hz. At 440 Hz, 25600 samples at 16000 Hz hold about 704 crossings.
    return crossings * double(rate) / double(to - from);
}

double peakOf(const std::vector<qint16>& s)
{
    int peak = 0;
    for (size_t i = s.size() / 10; i < s.size() - s.size() / 10; ++i)
        peak = std::max(peak, std::abs(int(s[i])));
    // Dividing by 32768 makes a full-scale sample read as 1.0, so an input amplitude of 0.5 should
    // peak near 0.5.
    return peak / 32768.0;
}
} // namespace

class StreamFormatTest : public QObject {
    Q_OBJECT
private slots:
    // Any capture shape becomes 16 kHz mono: length follows the rate, pitch and loudness
    // survive, and only the first channel is heard.
    void resamplesToSixteenKilohertzMono_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("48k stereo") << 48000 << 2;
        QTest::newRow("44.1k mono") << 44100 << 1;
        QTest::newRow("16k mono") << 16000 << 1;
        QTest::newRow("8k mono") << 8000 << 1;
        QTest::newRow("96k 4ch") << 96000 << 4;
    }
    void resamplesToSixteenKilohertzMono()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const int seconds = 2;
        // The other channels carry a loud constant that must not leak into the output.
        const std::vector<float> in = tone(440.0, rate, rate * seconds, channels, 0.5f, 0.9f);
        PcmResampler r;
        QByteArray out;
        constexpr int kBuffer = 2048;
        // Feeding 2048-frame chunks, with the last one shorter, tests the state the resampler
        // keeps between calls.
        for (int at = 0; at < rate * seconds; at += kBuffer) {
            const int n = std::min(kBuffer, rate * seconds - at);
            QString error;
            QVERIFY2(r.convert(in.data() + size_t(at) * size_t(channels), n, channels, rate, &out, &error), qPrintable(error));
        }
        const std::vector<qint16> s = samplesOf(out);
        // The filter may hold back a few milliseconds at the end.
        QVERIFY2(std::abs(int(s.size()) - 16000 * seconds) <= 64, qPrintable(QString::number(s.size())));
        // Pitch must be within 2 Hz. The peak must be within 0.02 of 0.5, which it would miss if
        // the 0.9 on the other channels were mixed in.
        QVERIFY(std::abs(frequencyOf(s, 16000) - 440.0) < 2.0);
        QVERIFY(std::abs(peakOf(s) - 0.5) < 0.02);
    }

    void sixteenKilohertzMonoPassesThroughExactly()
    {
        std::vector<float> in(5000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float(int(i * 7919 % 65536) - 32768) / 32768.0f;
        PcmResampler r;
        QByteArray out;
        // Split into calls of 3000 and 2000 frames, the output must still match all 5000 inputs
        // one for one.
        QVERIFY(r.convert(in.data(), 3000, 1, 16000, &out));
        QVERIFY(r.convert(in.data() + 3000, 2000, 1, 16000, &out));
        const std::vector<qint16> s = samplesOf(out);
        QCOMPARE(s.size(), in.size());
        for (size_t i = 0; i < s.size(); ++i)
            QCOMPARE(int(s[i]), int(i * 7919 % 65536) - 32768);
    }

    void clipsOutOfRangeSamples()
    {
        const std::vector<float> in = {2.0f, -3.0f, 1.0f, -1.0f};
        PcmResampler r;
        QByteArray out;
        QVERIFY(r.convert(in.data(), 4, 1, 16000, &out));
        const std::vector<qint16> s = samplesOf(out);
        // Scaling 1.0 by 32768 would overflow, so 2.0 and 1.0 both clip to 32767, while -3.0 and
        // -1.0 both give -32768.
        QCOMPARE(s, (std::vector<qint16>{32767, -32768, 32767, -32768}));
    }

    // A device that changes rate mid-stream is followed, not misread.
    void followsARateChange()
    {
        PcmResampler r;
        QByteArray out;
        const std::vector<float> a = tone(440.0, 48000, 48000, 1, 0.5f, 0);
        const std::vector<float> b = tone(440.0, 22050, 22050, 1, 0.5f, 0);
        QVERIFY(r.convert(a.data(), 48000, 1, 48000, &out));
        const qsizetype first = out.size();
        QVERIFY(r.convert(b.data(), 22050, 1, 22050, &out));
        // The 22050 Hz part lasts one second, so it must add about 16000 two-byte samples whatever
        // rate came before it.
        QVERIFY(std::abs((out.size() - first) / 2 - 16000) <= 64);
    }

    void refusesBadBuffers_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("nullSamples");
        QTest::newRow("no rate") << 10 << 1 << 0 << false;
        QTest::newRow("negative rate") << 10 << 1 << -48000 << false;
        QTest::newRow("no channels") << 10 << 0 << 48000 << false;
        QTest::newRow("negative frames") << -1 << 1 << 48000 << false;
        QTest::newRow("null samples") << 10 << 1 << 48000 << true;
    }
    void refusesBadBuffers()
    {
        QFETCH(int, frames);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(bool, nullSamples);
        // 64 values cover the 16-frame follow-up call.
        const std::vector<float> in(64, 0.25f);
        PcmResampler r;
        // out starts non-empty so the test can see that a refused call leaves it untouched.
        QByteArray out("keep");
        QString error;
        QVERIFY(!r.convert(nullSamples ? nullptr : in.data(), frames, channels, rate, &out, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(out, QByteArray("keep"));
        // And it still works afterwards.
        QVERIFY(r.convert(in.data(), 16, 1, 16000, &out, &error));
        // 16 mono frames at 16 kHz add 32 bytes after the four bytes already there.
        QCOMPARE(out.size(), 4 + 32);
    }

    void wavHeaderLayout()
    {
        // 8000 bytes of PCM are 4000 samples, a quarter second at 16 kHz mono 16-bit.
        const QByteArray pcm(8000, '\x01');
        const QByteArray wav = WavWriter::wrap(pcm);
        QCOMPARE(wav.size(), 8044);
        auto u32 = [&](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
        auto u16 = [&](int at) { return qFromLittleEndian<quint16>(wav.constData() + at); };
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size counts everything after the first 8 bytes: 8044 minus 8 gives 8036.
        QCOMPARE(u32(4), 8036u);
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(wav.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(u32(16), 16u);
        // Format tag 1 is PCM, followed by one channel at 16000 Hz.
        QCOMPARE(u16(20), quint16(1));
        QCOMPARE(u16(22), quint16(1));
        QCOMPARE(u32(24), 16000u);
        // Byte rate is 16000 times 1 channel times 2 bytes, giving 32000; then come block align 2
        // and 16 bits per sample.
        QCOMPARE(u32(28), 32000u);
        QCOMPARE(u16(32), quint16(2));
        QCOMPARE(u16(34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        // The data chunk size is the PCM length, and the PCM follows the 44-byte header unchanged.
        QCOMPARE(u32(40), 8000u);
        QCOMPARE(wav.mid(44), pcm);
    }
};

QTEST_GUILESS_MAIN(StreamFormatTest)
#include "StreamFormatTest.moc"
