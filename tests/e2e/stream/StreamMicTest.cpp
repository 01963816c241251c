// Runs under scripts/e2e-env: speech played into the virtual microphone travels through
// the real PulseAudio capture and the streaming session to the fake service.
#include "engines/StreamSession.h"
#include "engines/WavWriter.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {
// 100 ms windows whose rms passes -40 dBFS.
int voicedWindows(const QByteArray& pcm, int rate, int channels)
{
    // Two bytes per 16-bit sample. For example, 1 s of 16 kHz mono is 32000 bytes, giving 16000
    // frames and ten windows of 1600 frames.
    const qsizetype frames = pcm.size() / 2 / channels;
    const qsizetype window = rate / 10;
    int voiced = 0;
    // A trailing partial window is left out of the count.
    for (qsizetype at = 0; at + window <= frames; at += window) {
        double sum = 0;
        for (qsizetype i = at; i < at + window; ++i) {
            // Only the first channel of each frame is read.
            const double s = qFromLittleEndian<qint16>(pcm.constData() + 2 * i * channels) / 32768.0;
            sum += s * s;
        }
        // An rms of 0.01 is -40 dBFS.
        if (std::sqrt(sum / window) > 0.01)
            ++voiced;
    }
    return voiced;
}
} // namespace

class StreamMicTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    FakeService m_svc;
    QProcess m_keeper;
    QString m_speech;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        QCOMPARE(Platform::get().kind(), Platform::Kind::X11);
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        Platform::get().defaults().setValue("baseURL", m_svc.baseURL());
        Platform::get().defaults().setValue("token", "e2e");
        m_speech = m_dir.filePath("speech.wav");
        // The size check below catches espeak-ng producing nothing, since execute's result is
        // ignored.
        QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "120", "-w", m_speech, "今天天气很好,我们一起去公园散步吧。"});
        QVERIFY(QFile(m_speech).size() > 50000);
        // Keeps the null sink's monitor at real time, as a real microphone is.
        m_keeper.start("parecord", {"--latency-msec=20", "--raw", "-d", "tavi_mic_feed.monitor", "/dev/null"});
        QVERIFY(m_keeper.waitForStarted());
        QTest::qWait(2500);
    }

    void cleanupTestCase()
    {
        m_keeper.kill();
        m_keeper.waitForFinished();
    }

    void speechReachesTheServiceAsSixteenKilohertzPcm()
    {
        QFile clipFile(m_speech);
        QVERIFY(clipFile.open(QIODevice::ReadOnly));
        const QByteArray clip = clipFile.readAll();
        // Reads the plain 44-byte WAV header: channel count at byte 22, sample rate at byte 24,
        // samples from byte 44 on.
        const int clipRate = int(qFromLittleEndian<quint32>(clip.constData() + 24));
        const int clipChannels = qFromLittleEndian<quint16>(clip.constData() + 22);
        const QByteArray clipPcm = clip.mid(44);
        const int clipVoiced = voicedWindows(clipPcm, clipRate, clipChannels);
        // More than ten windows means over one second of voiced audio.
        QVERIFY(clipVoiced > 10);

        StreamSession session;
        bool done = false;
        VoiceSession::Callbacks cb;
        cb.onDone = [&](const QString&, const QString&, bool) { done = true; };
        cb.onFail = [] { QFAIL("stream failed"); };
        QElapsedTimer recording;
        recording.start();
        session.start(cb);
        // Lets capture get going before playback begins.
        QTest::qWait(300);
        QProcess play;
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 30000);
        QTest::qWait(500);
        session.finish();
        // Measured from before start() to finish(), so it includes both waits and the playback.
        const double seconds = recording.elapsed() / 1000.0;
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);

        const FakeService::WsSession s = m_svc.sockets("/stream/ws").value(0);
        const QByteArray sent = s.audio();
        // Mono 16-bit at 16 kHz is 32000 bytes per second; 160000 bytes is 5 s.
        const double sentSeconds = sent.size() / 2 / 16000.0;
        qInfo("recorded %.2f s, sent %.2f s of 16 kHz audio in %lld frames; clip %.2f s",
              seconds, sentSeconds, qlonglong(s.binaryFrames.size()), clipPcm.size() / 2.0 / clipChannels / clipRate);
        // The audio sent must cover between 85 % and 110 % of the wall time spent recording.
        QVERIFY(sentSeconds > seconds * 0.85 && sentSeconds < seconds * 1.1);
        const int sentVoiced = voicedWindows(sent, 16000, 1);
        // Allows 30 % either way: a clip with 40 voiced windows passes with 28 to 52.
        QVERIFY2(sentVoiced >= clipVoiced * 0.7 && sentVoiced <= clipVoiced * 1.3,
                 qPrintable(QStringLiteral("voiced windows: clip %1, sent %2").arg(clipVoiced).arg(sentVoiced)));
        // The buffered recording, minus its header, must match byte for byte what went over the
        // socket.
        QCOMPARE(session.bufferedWav().value_or(QByteArray()).mid(WavWriter::kHeaderBytes), sent);
        // The only text frame the service received is FINAL.
        QCOMPARE(s.texts, QStringList{"FINAL"});
    }
};

QTEST_GUILESS_MAIN(StreamMicTest)
#include "StreamMicTest.moc"
