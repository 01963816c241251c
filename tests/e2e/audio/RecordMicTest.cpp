// Runs under scripts/e2e-env: a real PulseAudio server whose default source "tavi_mic"
// hears whatever is played into $TAVI_MIC_SINK.
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/Sounds.h"
#include "platform/Platform.h"
#include "platform/PlatformLoader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace {
// The longest the main thread's event loop went without turning while it runs: a 1 ms
// timer notes the widest gap between its ticks.
class LoopGapProbe {
public:
    LoopGapProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_widest = std::max(m_widest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 widestMs() const { return std::max(m_widest, m_clock.elapsed() - m_last); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_widest = 0;
};
} // namespace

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
    // The server of this test's desktop, never another one of the user's.
    static qint64 pulsePid()
    {
        QFile f(qEnvironmentVariable("PULSE_RUNTIME_PATH") + "/pid");
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed().toLongLong();
        const QByteArray found = run("pgrep", {"-u", QString::number(::geteuid()), "-f", qEnvironmentVariable("PULSE_RUNTIME_PATH") + "/native"});
        return found.split('\n').first().trimmed().toLongLong();
    }
    // Recording streams this process still has open on the server.
    static int ourStreams()
    {
        return QString::fromUtf8(run("pactl", {"list", "source-outputs"})).count("application.name = \"TaviMac\"");
    }
    // Chimes this process still has open on the server.
    static int ourChimes()
    {
        return QString::fromUtf8(run("pactl", {"list", "sink-inputs"})).count("application.name = \"TaviMac\"");
    }
    int logCount(const QString& line) const { return logText().count(line); }
    // The loudest 10 ms the default sink played while `during` ran and for `ms` after it,
    // in dB below full scale, as the sink's monitor heard it; -200 for silence.
    static double loudestOnSpeaker(const std::function<void()>& during, int ms)
    {
        QString sink = QString::fromUtf8(run("pactl", {"get-default-sink"})).trimmed();
        if (sink.isEmpty())
            sink = qEnvironmentVariable("TAVI_MIC_SINK");
        QProcess rec;
        rec.start("parecord", {"--raw", "--format=s16le", "--channels=1", "--rate=48000", "--latency-msec=20", "-d", sink + ".monitor"});
        if (!rec.waitForStarted() || !QTest::qWaitFor([&] { return rec.bytesAvailable() > 0; }, 20000))
            return 1000; // no recording at all: fails any check
        rec.readAllStandardOutput();
        QByteArray pcm;
        during();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QTest::qWait(50);
            pcm += rec.readAllStandardOutput();
        }
        rec.terminate();
        rec.waitForFinished();
        pcm += rec.readAllStandardOutput();
        const auto* v = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype n = pcm.size() / 2;
        const qsizetype window = 480;
        double loudest = -200;
        for (qsizetype at = 0; at + window <= n; at += window) {
            double sum = 0;
            for (qsizetype i = at; i < at + window; ++i)
                sum += double(v[i]) * v[i];
            const double rms = std::sqrt(sum / window) / 32768.0;
            if (rms > 0)
                loudest = std::max(loudest, 20 * std::log10(rms));
        }
        return loudest;
    }
    // What a caller held up by the server would take: the open time-out is 3 s and a
    // stopped server never answers. Generous for a busy machine.
    static constexpr qint64 kPromptMs = 2000;
    void speakFor(Recorder& r, float* loudest)
    {
        QProcess speaker;
        speaker.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        for (int i = 0; i < 30; ++i) {
            QTest::qWait(100);
            *loudest = std::max(*loudest, r.averagePower());
        }
        speaker.kill();
        speaker.waitForFinished();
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

    // The first question on the main thread may come before the server's first answer:
    // then it is "not determined", never "denied"; the answer follows by itself.
    void microphoneIsAuthorisedWhenASourceExists()
    {
        Permissions& perms = Platform::get().permissions();
        const Permissions::Mic first = perms.micStatus();
        QVERIFY2(first != Permissions::Mic::Denied, "denied before the server answered");
        QTRY_COMPARE_WITH_TIMEOUT(perms.micStatus(), Permissions::Mic::Authorized, 20000);
        // From another thread, and through the request.
        Permissions::Mic elsewhere = Permissions::Mic::NotDetermined;
        QThread* t = QThread::create([&] { elsewhere = perms.micStatus(); });
        t->start();
        QVERIFY(t->wait(20000));
        delete t;
        QCOMPARE(elsewhere, Permissions::Mic::Authorized);
        std::atomic<int> answer{-1};
        perms.requestMic([&](bool granted) { answer = granted ? 1 : 0; });
        QTRY_COMPARE_WITH_TIMEOUT(answer.load(), 1, 20000);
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
        float loudest = -160;
        speakFor(r, &loudest);
        const auto bytes = r.stop();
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

    // What is played reaches the speaker: the sink's own monitor hears the chime.
    void theEndChimeReachesTheSpeaker()
    {
        qputenv("TAVI_RESOURCES", qgetenv("TAVI_SOURCE_DIR") + "/resources");
        const double quiet = loudestOnSpeaker([] {}, 600);
        QVERIFY2(quiet < -60, qPrintable(QString::number(quiet)));
        const double chime = loudestOnSpeaker([] { Sounds::play("Tink"); }, 1500);
        QVERIFY2(chime > -30, qPrintable(QString::number(chime)));
        QVERIFY(!logText().contains("SOUND 提示音"));
        QTRY_COMPARE_WITH_TIMEOUT(ourChimes(), 0, 20000);
    }

    // The server stops answering (SIGSTOP) while the chime is asked for and the microphone
    // permission is checked, either on a connection that has known the server
    // ("answered before") or on one that never had an answer (a platform made while the
    // server is stopped, as at a launch). Neither holds up the main thread: the chime is
    // skipped with one log line, the permission is the last known answer or "not
    // determined" (never "denied"), and the request answers in its bound. Once the server
    // runs again the chime plays, nothing late is left behind, and the permission settles.
    void stuckAudioServerNeitherHoldsUpTheChimeNorThePermission_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<int>("mic");
        QTest::newRow("answered before") << false << int(Permissions::Mic::Authorized);
        QTest::newRow("never answered") << true << int(Permissions::Mic::NotDetermined);
    }
    void stuckAudioServerNeitherHoldsUpTheChimeNorThePermission()
    {
        QFETCH(bool, fresh);
        QFETCH(int, mic);
        qputenv("TAVI_RESOURCES", qgetenv("TAVI_SOURCE_DIR") + "/resources");
        const qint64 pid = pulsePid();
        QVERIFY(pid > 0);
        QTRY_COMPARE_WITH_TIMEOUT(Platform::get().permissions().micStatus(), Permissions::Mic::Authorized, 20000);
        const QString skipped = QStringLiteral("SOUND 提示音 Tink 没有播放: the audio server did not answer");
        const QString unknown = QStringLiteral("REC 麦克风状态未知");
        const QString provisional = QStringLiteral("REC 麦克风授权: 音频服务器 2 秒内没有回答");
        const int skippedBefore = logCount(skipped);
        const int unknownBefore = logCount(unknown);
        const int provisionalBefore = logCount(provisional);

        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        if (fresh)
            Platform::install(PlatformLoader::load());
        Permissions& perms = Platform::get().permissions();
        LoopGapProbe probe;
        QElapsedTimer t;

        t.start();
        Sounds::play("Tink");
        QCoreApplication::processEvents(); // the chime is handed over on the main thread
        QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));

        t.restart();
        QCOMPARE(int(perms.micStatus()), mic);
        QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));

        // Off the main thread the first answer is waited for, briefly.
        Permissions::Mic elsewhere = Permissions::Mic::Denied;
        qint64 elsewhereMs = -1;
        QThread* worker = QThread::create([&] {
            QElapsedTimer w;
            w.start();
            elsewhere = perms.micStatus();
            elsewhereMs = w.elapsed();
        });
        worker->start();
        QVERIFY(worker->wait(20000));
        delete worker;
        QCOMPARE(int(elsewhere), mic);
        QVERIFY2(elsewhereMs < kPromptMs, qPrintable(QString::number(elsewhereMs)));

        std::atomic<int> answer{-1};
        perms.requestMic([&](bool granted) { answer = granted ? 1 : 0; });
        QTRY_COMPARE_WITH_TIMEOUT(answer.load(), 1, 20000);

        QTRY_COMPARE_WITH_TIMEOUT(logCount(skipped), skippedBefore + 1, 20000);
        QCOMPARE(logCount(unknown), unknownBefore + (fresh ? 1 : 0));
        QCOMPARE(logCount(provisional), provisionalBefore + (fresh ? 1 : 0));
        QVERIFY2(probe.widestMs() < kPromptMs, qPrintable(QString::number(probe.widestMs())));

        resume.dismiss();
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        // The skipped chime's stream, if the server sets it up now, is closed at once.
        QTRY_COMPARE_WITH_TIMEOUT(ourChimes(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(perms.micStatus(), Permissions::Mic::Authorized, 20000);
        const double chime = loudestOnSpeaker([] { Sounds::play("Tink"); }, 1500);
        QVERIFY2(chime > -30, qPrintable(QString::number(chime)));
        QCOMPARE(logCount(skipped), skippedBefore + 1);
        QTRY_COMPARE_WITH_TIMEOUT(ourChimes(), 0, 20000);
    }

    // The server stops answering (SIGSTOP): start and stop still return at once, for the
    // batch recorder and for the microphone as the streaming session drives it; the
    // failure is logged; once the server runs again the next recording works and nothing
    // asked for meanwhile is left recording.
    void stuckAudioServerNeverHoldsUpTheCaller()
    {
        const qint64 pid = pulsePid();
        QVERIFY(pid > 0);
        QVERIFY(!logText().contains("REC 麦克风无法启动"));
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        QElapsedTimer t;

        // Batch mode, the failure known before the user stops.
        {
            Recorder r;
            t.start();
            r.start();
            QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));
            QTRY_VERIFY_WITH_TIMEOUT(logText().contains("REC 麦克风无法启动: the audio server did not answer"), 20000);
            QVERIFY(!r.isRecording());
            t.restart();
            QVERIFY(!r.stop().has_value());
            QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));
        }
        // Batch mode, stopped before anything is known.
        {
            Recorder r;
            t.restart();
            r.start();
            const auto bytes = r.stop();
            QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));
            QVERIFY(!bytes.has_value());
            QVERIFY(logText().contains("REC 麦克风没有送来声音"));
        }
        // The microphone as the streaming session drives it.
        {
            AudioInput& mic = Platform::get().audioInput();
            std::atomic<int> buffers{0};
            std::mutex mutex;
            QString failure;
            QString error;
            t.restart();
            QVERIFY(mic.start([&](const AudioInput::Buffer&) { ++buffers; }, &error, [&](const QString& why) {
                std::lock_guard<std::mutex> l(mutex);
                failure = why;
            }));
            QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));
            QTRY_VERIFY_WITH_TIMEOUT(!mic.isRunning(), 20000);
            {
                std::lock_guard<std::mutex> l(mutex);
                QCOMPARE(failure, QString("the audio server did not answer"));
            }
            t.restart();
            mic.stop();
            QVERIFY2(t.elapsed() < kPromptMs, qPrintable(QString::number(t.elapsed())));
            QCOMPARE(buffers.load(), 0);
        }

        resume.dismiss();
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        // Streams the server only sets up now are closed as soon as it does.
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 20000);
        Recorder r;
        r.start();
        float loudest = -160;
        speakFor(r, &loudest);
        QVERIFY2(Recorder::levelForPower(loudest) > 0.3f, qPrintable(QString::number(loudest)));
        QVERIFY(r.stop().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 20000);
    }

    // Last: it takes the microphone away from the server.
    void microphoneUnpluggedMidway()
    {
        Recorder r;
        r.start();
        QVERIFY(r.isRecording());
        // Unplugged only once sound flows, so this is an interruption and not a failed start
        // (on a busy machine the stream may take longer than any fixed wait to open).
        QProcess speaker;
        speaker.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QTRY_VERIFY_WITH_TIMEOUT(r.averagePower() > -100.0f, 30000);
        const QString modules = QString::fromUtf8(run("pactl", {"list", "short", "modules"}));
        static const QRegularExpression remap(R"((\d+)\s+module-remap-source)");
        const auto m = remap.match(modules);
        QVERIFY(m.hasMatch());
        run("pactl", {"unload-module", m.captured(1)});
        QTRY_VERIFY_WITH_TIMEOUT(!r.isRecording(), 5000);
        speaker.kill();
        speaker.waitForFinished();
        QVERIFY(logText().contains("REC 麦克风中断: the microphone went away"));
        r.stop(); // whatever was captured before; what matters is no crash and no hang
        QVERIFY(logText().contains("rec.stop wasRecording=false fileExists=true"));
        QTRY_COMPARE_WITH_TIMEOUT(Platform::get().permissions().micStatus(), Permissions::Mic::Denied, 5000);

        QTRY_COMPARE_WITH_TIMEOUT(ourStreams(), 0, 20000);

        // With no source left, a new recording reports the failure instead of running.
        Recorder again;
        again.start();
        QTRY_VERIFY_WITH_TIMEOUT(!again.isRecording(), 20000);
        QVERIFY(!again.stop().has_value());
        QVERIFY(logText().contains("REC 麦克风无法启动: no capture device"));
    }
};

QTEST_MAIN(RecordMicTest)
#include "RecordMicTest.moc"
