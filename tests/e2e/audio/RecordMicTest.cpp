// Runs under scripts/e2e-env: a real PulseAudio server whose default source "tavi_mic"
// hears whatever is played into $TAVI_MIC_SINK.
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/Sounds.h"
#include "platform/Platform.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class RecordMicTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_speech;
    QProcess m_keeper;

    static QByteArray run(const QString& program, const QStringList& args, bool stderrToo = false)
    {
        QProcess p;
        if (stderrToo)
            p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        p.waitForFinished(30000);
        return p.readAllStandardOutput();
    }
    QString logText() const
    {
        Log::flush();
        QFile f(Log::fileURL());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        qputenv("TMPDIR", m_dir.path().toUtf8());
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        QCOMPARE(Platform::get().kind(), Platform::Kind::X11);
        m_speech = m_dir.path() + "/speech.wav";
        run("espeak-ng", {"-v", "cmn", "-s", "110", "-w", m_speech, "今天天气很好,我们一起去公园散步吧。一二三四五六七八九十。"});
        QVERIFY(QFile(m_speech).size() > 100000);
        // The virtual microphone is the monitor of a null sink, which idles two seconds
        // ahead of the clock; a low-latency listener keeps it at real time as a real
        // microphone is.
        m_keeper.start("parecord", {"--latency-msec=20", "--raw", "-d", "tavi_mic_feed.monitor", "/dev/null"});
        QVERIFY(m_keeper.waitForStarted());
        QTest::qWait(2500);
    }

    void cleanupTestCase()
    {
        m_keeper.kill();
        m_keeper.waitForFinished();
    }

    void microphoneIsAuthorisedWhenASourceExists()
    {
        QCOMPARE(Platform::get().permissions().micStatus(), Permissions::Mic::Authorized);
    }

    void stopRightAfterStartGivesNothing()
    {
        Recorder r;
        r.start();
        QVERIFY(r.isRecording());
        QVERIFY(!r.stop().has_value());
    }

    void threeSecondsOfSpeechBecomeAacMono44k()
    {
        Recorder r;
        r.start();
        QVERIFY(r.isRecording());
        QProcess speaker;
        speaker.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        float loudest = -160;
        for (int i = 0; i < 30; ++i) {
            QTest::qWait(100);
            loudest = std::max(loudest, r.averagePower());
        }
        const auto bytes = r.stop();
        speaker.kill();
        speaker.waitForFinished();
        QVERIFY(bytes.has_value());
        // TAVI_KEEP_RECORDING=<path> keeps the clip for listening to.
        if (!qEnvironmentVariableIsEmpty("TAVI_KEEP_RECORDING")) {
            QFile::remove(qEnvironmentVariable("TAVI_KEEP_RECORDING"));
            QFile::copy(r.fileURL(), qEnvironmentVariable("TAVI_KEEP_RECORDING"));
        }
        // Speech moves the overlay's meter.
        QVERIFY2(Recorder::levelForPower(loudest) > 0.3f, qPrintable(QString::number(loudest)));

        const QJsonObject probe = QJsonDocument::fromJson(run("ffprobe", {"-v", "error", "-of", "json", "-show_entries",
            "stream=codec_name,sample_rate,channels:format=duration,format_name", r.fileURL()})).object();
        const QJsonObject stream = probe["streams"].toArray().first().toObject();
        QCOMPARE(stream["codec_name"].toString(), QString("aac"));
        QCOMPARE(stream["sample_rate"].toString(), QString("44100"));
        QCOMPARE(stream["channels"].toInt(), 1);
        QVERIFY(probe["format"].toObject()["format_name"].toString().contains("m4a"));
        const double seconds = probe["format"].toObject()["duration"].toString().toDouble();
        QVERIFY2(seconds > 2.7 && seconds < 3.4, qPrintable(QString::number(seconds)));

        // Not silence: the speech made it through the encoder.
        const QString vol = QString::fromUtf8(run("ffmpeg", {"-nostdin", "-i", r.fileURL(), "-af", "volumedetect", "-f", "null", "-"}, true));
        static const QRegularExpression mean(R"(mean_volume: (-?[\d.]+) dB)");
        const auto m = mean.match(vol);
        QVERIFY2(m.hasMatch(), qPrintable(vol));
        QVERIFY2(m.captured(1).toDouble() > -40, qPrintable(m.captured(0)));

        const QString log = logText();
        QVERIFY(log.contains("rec.start prepared=true record()=true isRecording=true url=" + r.fileURL()));
        QVERIFY(log.contains(QString("rec.stop wasRecording=true fileExists=true size=%1").arg(bytes->size())));
    }

    // The default sink is the microphone's feed here, so the chime can be heard back.
    void theEndChimeIsPlayed()
    {
        qputenv("TAVI_RESOURCES", qgetenv("TAVI_SOURCE_DIR") + "/resources");
        Recorder r;
        r.start();
        QTest::qWait(300);
        Sounds::play("Tink");
        float loudest = -160;
        for (int i = 0; i < 12; ++i) {
            QTest::qWait(100);
            loudest = std::max(loudest, r.averagePower());
        }
        QVERIFY(r.stop().has_value());
        QVERIFY2(loudest > -30, qPrintable(QString::number(loudest)));
    }

    // Last: it takes the microphone away from the server.
    void microphoneUnpluggedMidway()
    {
        Recorder r;
        r.start();
        QVERIFY(r.isRecording());
        QTest::qWait(500);
        const QString modules = QString::fromUtf8(run("pactl", {"list", "short", "modules"}));
        static const QRegularExpression remap(R"((\d+)\s+module-remap-source)");
        const auto m = remap.match(modules);
        QVERIFY(m.hasMatch());
        run("pactl", {"unload-module", m.captured(1)});
        QTRY_VERIFY_WITH_TIMEOUT(!r.isRecording(), 5000);
        r.stop(); // whatever was captured before; what matters is no crash and no hang
        QVERIFY(logText().contains("rec.stop wasRecording=false fileExists=true"));
        QTRY_COMPARE_WITH_TIMEOUT(Platform::get().permissions().micStatus(), Permissions::Mic::Denied, 5000);

        // With no source left, a new recording reports the failure instead of running.
        Recorder again;
        again.start();
        QVERIFY(!again.isRecording());
        QVERIFY(!again.stop().has_value());
        QVERIFY(logText().contains("record()=false isRecording=false"));
    }
};

QTEST_MAIN(RecordMicTest)
#include "RecordMicTest.moc"
