/*
 * Runs Recorder against a fake platform whose microphone plays a WAV tone, and checks the result
 * through the encoded file, read back with libavformat, and through the lines Recorder writes to
 * the fake system log. The tone is written once. init() then sets the environment, installs a
 * fresh fake for each case, points the microphone at the tone and clears the recording path, so no
 * file, log line or fake setting carries over between cases. The cases cover the minimum-size rule
 * in stop(), microphone failures before, during and after start(), unusable storage places, the
 * power-to-level mapping and the thread that receives requestMic's answer.
 */
#include "ToneWav.h"
#include "core/Dispatch.h"
#include "core/Recorder.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class RecorderTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Path of the one-second stereo tone that init() hands to the fake microphone before every
    // case.
    QString m_tone;

    // Where Recorder is expected to put its file, given that init() points XDG_RUNTIME_DIR at the
    // temporary folder; recordsAacMonoAt44k checks that fileURL() matches it.
    QString recPath() const { return m_dir.path() + "/TaviMac/tavi_rec.m4a"; }
    static FakeSystemLog& syslog() { return FakePlatform::installed().systemLog(); }
    // Returns the first log line with the prefix, or an empty string when there is none; callers
    // test isEmpty() or size() > 0 to assert that a line is present or absent.
    static QString lineStarting(const QString& prefix)
    {
        for (const QString& l : syslog().lines())
            if (l.startsWith(prefix))
                return l;
        return {};
    }
    // Creates the parent folders first and truncates, so a leftover of n 'x' bytes replaces
    // whatever was there; a failed QVERIFY here returns only from this helper.
    static void writeBytes(const QString& path, int n)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(n, 'x'));
    }

private slots:
    // The tone is 1.0 s at 48 kHz with 2 channels, 440 Hz and amplitude 0.5, so 48000 frames.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tone = m_dir.path() + "/tone.wav";
        // Stereo at 48 kHz, as a typical PulseAudio source delivers it.
        QVERIFY(writeToneWav(m_tone, 1.0, 48000, 2, 440, 0.5));
    }

    // The environment is set again for every case because unwritablePlaceIsLoggedNotFatal unsets
    // XDG_RUNTIME_DIR and points TMPDIR and TAVI_HOME at a plain file.
    void init()
    {
        // The recording lives in the private runtime folder, here a temporary one.
        qputenv("XDG_RUNTIME_DIR", m_dir.path().toUtf8());
        qputenv("TMPDIR", m_dir.path().toUtf8());
        qputenv("TAVI_HOME", m_dir.path().toUtf8());
        FakePlatform& p = FakePlatform::installFresh();
        p.audioInput().setFile(m_tone);
        // removeRecursively clears a folder left at the file's path by the folder row of
        // unwritablePlaceIsLoggedNotFatal; QFile::remove clears an ordinary leftover file.
        QDir(recPath()).removeRecursively();
        QFile::remove(recPath());
    }

    // A 48 kHz stereo input must come out as one mono AAC stream at 44100 Hz.
    void recordsAacMonoAt44k()
    {
        Recorder r;
        QCOMPARE(r.fileURL(), recPath());
        r.start();
        QVERIFY(r.isRecording());
        // A 0.5-amplitude sine is about -9 dB: most of the overlay's range.
        QTRY_VERIFY2(std::abs(r.averagePower() - (-9.03f)) < 0.5f, qPrintable(QString::number(r.averagePower())));
        // Waits until the whole tone has been delivered, which the lower bound of the duration
        // check below depends on.
        FakePlatform::installed().audioInput().waitUntilDrained();
        const auto bytes = r.stop();
        QVERIFY(bytes.has_value());
        QVERIFY(!r.isRecording());
        // After stop() the meter reports −160, the same value levelMapping maps to level 0.
        QCOMPARE(r.averagePower(), -160.0f);

        AVFormatContext* fmt = nullptr;
        QCOMPARE(avformat_open_input(&fmt, QFile::encodeName(recPath()).constData(), nullptr, nullptr), 0);
        QVERIFY(avformat_find_stream_info(fmt, nullptr) >= 0);
        QCOMPARE(int(fmt->nb_streams), 1);
        const AVCodecParameters* par = fmt->streams[0]->codecpar;
        QCOMPARE(par->codec_id, AV_CODEC_ID_AAC);
        QCOMPARE(par->sample_rate, 44100);
        QCOMPARE(par->ch_layout.nb_channels, 1);
        // duration is in AV_TIME_BASE units, so dividing gives seconds.
        const double seconds = fmt->duration / double(AV_TIME_BASE);
        // The fake keeps delivering silence until stop(), so the file is at least the tone.
        QVERIFY2(seconds >= 0.95 && seconds < 2.0, qPrintable(QString::number(seconds)));
        // The name of the demuxer that opened the file must include "m4a".
        QVERIFY(QByteArray(fmt->iformat->name).contains("m4a"));
        avformat_close_input(&fmt);

        const QString start = lineStarting("TAVI rec.start ");
        // The start line must match exactly, including every flag and the full recording path.
        QCOMPARE(start, "TAVI rec.start prepared=true record()=true isRecording=true url=" + recPath());
        // The size logged by stop() must equal the number of bytes it returned.
        QCOMPARE(lineStarting("TAVI rec.stop "), QString("TAVI rec.stop wasRecording=true fileExists=true size=%1").arg(bytes->size()));
    }

    void stopRightAfterStartReturnsNothing()
    {
        // Released before a word was said: the microphone has given at most a buffer of room noise.
        FakePlatform::installed().audioInput().setFile(QString());
        Recorder r;
        r.start();
        QVERIFY2(!r.stop().has_value(), qPrintable(syslog().lines().join('\n')));
        // Captures the logged size so it can be compared with kMinBytes below.
        static const QRegularExpression stop(R"(^TAVI rec\.stop wasRecording=true fileExists=true size=(\d+)$)");
        const auto m = stop.match(lineStarting("TAVI rec.stop "));
        QVERIFY2(m.hasMatch(), qPrintable(syslog().lines().join('\n')));
        // A logged size at or below kMinBytes goes with no returned bytes; the 1200 and 1201 rows
        // in stopWithoutStart fix where that boundary lies.
        QVERIFY(m.captured(1).toInt() <= Recorder::kMinBytes);
    }

    // Rows with a leftover of 1200 and 1201 bytes show that a file is returned only when it is
    // strictly larger than 1200 bytes.
    void stopWithoutStart_data()
    {
        QTest::addColumn<int>("leftover"); // -1: no file
        QTest::addColumn<bool>("returned");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no file") << -1 << false << "TAVI rec.stop wasRecording=false fileExists=false size=-1";
        QTest::newRow("exactly the minimum") << 1200 << false << "TAVI rec.stop wasRecording=false fileExists=true size=1200";
        QTest::newRow("one byte over") << 1201 << true << "TAVI rec.stop wasRecording=false fileExists=true size=1201";
    }
    // stop() without start() still reads whatever file sits at the recording path, and logs
    // exactly one line.
    void stopWithoutStart()
    {
        QFETCH(int, leftover);
        QFETCH(bool, returned);
        QFETCH(QString, logLine);
        // A leftover of −1 means no file is written, which the first row expects to log as
        // size=-1.
        if (leftover >= 0)
            writeBytes(recPath(), leftover);
        Recorder r;
        const auto bytes = r.stop();
        QCOMPARE(bytes.has_value(), returned);
        if (returned)
            QCOMPARE(*bytes, QByteArray(leftover, 'x'));
        QCOMPARE(syslog().lines(), QStringList{logLine});
        // Only start() deletes the file.
        QCOMPARE(QFile::exists(recPath()), leftover >= 0);
    }

    void startDeletesThePreviousFileEvenWhenTheMicFails()
    {
        // The leftover is 50000 bytes, far above what a start with a failing microphone can write,
        // so the size check below shows it was replaced.
        writeBytes(recPath(), 50000);
        // Makes the fake microphone refuse to start, so start() gets as far as preparing the file
        // but not recording.
        FakePlatform::installed().audioInput().setFailStart(true);
        Recorder r;
        r.start();
        QVERIFY(!r.isRecording());
        // The file is checked for being smaller, not absent, because start() has already prepared
        // a new one (prepared=true below).
        QVERIFY(QFile(recPath()).size() < 50000);
        QVERIFY(!r.stop().has_value());
        QCOMPARE(lineStarting("TAVI rec.start prepared="), "TAVI rec.start prepared=true record()=false isRecording=false url=" + recPath());
        QVERIFY(!lineStarting("TAVI REC 麦克风无法启动: fake microphone refused to start").isEmpty());
        QVERIFY(lineStarting("TAVI rec.stop wasRecording=false fileExists=true size=").size() > 0);
    }

    void secondRecordingReplacesTheFirst()
    {
        // With real time off the fake delivers the tone without waiting, which keeps the first
        // recording quick.
        FakePlatform::installed().audioInput().setRealTime(false);
        Recorder r;
        r.start();
        FakePlatform::installed().audioInput().waitUntilDrained();
        const auto first = r.stop();
        QVERIFY(first.has_value());
        r.start();
        // Read right after the second start(), the file is smaller than the first recording, so
        // start() replaced the old file rather than appending to it.
        QVERIFY(QFile(recPath()).size() < first->size());
        r.stop();
    }

    // %1 in the first failure message is filled with the temporary folder path; the second row has
    // no path in its message.
    void unwritablePlaceIsLoggedNotFatal_data()
    {
        QTest::addColumn<bool>("noPrivateFolder");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a folder holds the file's name") << false << "TAVI rec.start 异常: cannot create %1/TaviMac/tavi_rec.m4a: ";
        QTest::newRow("no private folder anywhere") << true << "TAVI rec.start 异常: no private folder for the recording";
    }
    void unwritablePlaceIsLoggedNotFatal()
    {
        QFETCH(bool, noPrivateFolder);
        QFETCH(QString, failure);
        // Every place the recording could go is made unusable: XDG_RUNTIME_DIR is unset, and
        // TMPDIR and TAVI_HOME both point at a plain file.
        if (noPrivateFolder) {
            // No runtime folder, a temporary folder that is a file, and a home under it.
            const QString notADir = m_dir.path() + "/plainfile";
            writeBytes(notADir, 1);
            qunsetenv("XDG_RUNTIME_DIR");
            qputenv("TMPDIR", notADir.toUtf8());
            qputenv("TAVI_HOME", notADir.toUtf8());
        } else {
            // A folder at the recording's own path makes creating the file fail even though its
            // parent folder exists.
            QVERIFY(QDir().mkpath(recPath() + "/inside"));
        }
        Recorder r;
        r.start();
        QVERIFY(!r.isRecording());
        // The microphone must never have been started when the file could not be created.
        QVERIFY(!FakePlatform::installed().audioInput().isRunning());
        const QString line = lineStarting("TAVI rec.start 异常: ");
        QVERIFY2(line.startsWith(failure.arg(m_dir.path())), qPrintable(line));
        // No prepared= line means start() stopped before reaching that log line.
        QVERIFY(lineStarting("TAVI rec.start prepared=").isEmpty());
        QVERIFY(!r.stop().has_value());
        QVERIFY(lineStarting("TAVI rec.stop ").startsWith("TAVI rec.stop wasRecording=false fileExists="));
        if (noPrivateFolder)
            QVERIFY(!lineStarting("TAVI REC 私有目录: ").isEmpty());
    }

    // A server that never sets the stream going: start() has already returned, the
    // failure comes later and is logged, and stop() finds nothing worth returning.
    void microphoneFailingAfterStartIsLogged()
    {
        // The fake accepts start() and reports its failure only later, so the checks below use
        // QTRY to wait for it.
        FakePlatform::installed().audioInput().setFailLate(QStringLiteral("the audio server did not answer"));
        Recorder r;
        r.start();
        // The isRecording value is left out of the prefix, since the late failure may or may not
        // have arrived when start() logs it.
        QVERIFY(lineStarting("TAVI rec.start prepared=true record()=true isRecording=").size() > 0);
        QTRY_VERIFY(!r.isRecording());
        QTRY_VERIFY(!lineStarting("TAVI REC 麦克风无法启动: the audio server did not answer").isEmpty());
        QVERIFY(!r.stop().has_value());
        QVERIFY(lineStarting("TAVI rec.stop wasRecording=false fileExists=true size=").size() > 0);
        QVERIFY(lineStarting("TAVI REC 麦克风没有送来声音").isEmpty()); // said once, above
    }

    // setHold keeps the fake microphone from delivering anything, so isRecording stays true right
    // up to stop().
    void stopBeforeTheMicrophoneAnswersSaysSo()
    {
        FakePlatform::installed().audioInput().setHold(true);
        Recorder r;
        r.start();
        QVERIFY(r.isRecording());
        QVERIFY(!r.stop().has_value());
        // stop() itself reports that the microphone sent no sound, since no earlier failure had
        // been logged.
        QVERIFY(!lineStarting("TAVI REC 麦克风没有送来声音").isEmpty());
        QVERIFY(lineStarting("TAVI rec.stop wasRecording=true fileExists=true size=").size() > 0);
    }

    // The tone has been fully delivered before the fake reports its failure, so the audio recorded
    // before the interruption must still be returned.
    void microphoneGoingAwayKeepsWhatWasRecorded()
    {
        FakeAudioInput& mic = FakePlatform::installed().audioInput();
        mic.setRealTime(false);
        Recorder r;
        r.start();
        mic.waitUntilDrained();
        // fail() reports its reason later, which is why the checks below wait with QTRY.
        mic.fail(QStringLiteral("the microphone went away"));
        QTRY_VERIFY(!r.isRecording());
        QTRY_VERIFY(!lineStarting("TAVI REC 麦克风中断: the microphone went away").isEmpty());
        QVERIFY(r.stop().has_value());
        QVERIFY(lineStarting("TAVI rec.stop wasRecording=false fileExists=true size=").size() > 0);
    }

    void microphoneLostMidwayKeepsWhatWasRecorded()
    {
        FakePlatform::installed().audioInput().setRealTime(false);
        Recorder r;
        r.start();
        FakePlatform::installed().audioInput().waitUntilDrained();
        // Stopping the fake from the device side takes effect immediately: isRecording and
        // averagePower are checked without waiting, unlike after fail() above.
        FakePlatform::installed().audioInput().stop(); // the device went away
        QVERIFY(!r.isRecording());
        QCOMPARE(r.averagePower(), -160.0f);
        QVERIFY(r.stop().has_value());
        QVERIFY(lineStarting("TAVI rec.stop wasRecording=false fileExists=true size=").size() > 0);
    }

    // The rows fit a straight line from −55 to 0 dB, clamped to 0..1: −27.5 gives (−27.5 + 55) /
    // 55 = 0.5, and both −160 and +6 dB are clamped.
    void levelMapping_data()
    {
        QTest::addColumn<float>("power");
        QTest::addColumn<float>("level");
        QTest::newRow("no recording") << -160.0f << 0.0f;
        QTest::newRow("floor") << -55.0f << 0.0f;
        QTest::newRow("middle") << -27.5f << 0.5f;
        QTest::newRow("full scale") << 0.0f << 1.0f;
        QTest::newRow("above full scale") << 6.0f << 1.0f;
    }
    void levelMapping()
    {
        QFETCH(float, power);
        QFETCH(float, level);
        QCOMPARE(Recorder::levelForPower(power), level);
    }

    // The first row expects a granted answer and the second a refused one.
    void requestMicAnswersOnTheMainThread_data()
    {
        QTest::addColumn<int>("mic");
        QTest::addColumn<bool>("granted");
        QTest::newRow("a source exists") << int(Permissions::Mic::Authorized) << true;
        QTest::newRow("no source") << int(Permissions::Mic::Denied) << false;
    }
    void requestMicAnswersOnTheMainThread()
    {
        QFETCH(int, mic);
        QFETCH(bool, granted);
        FakePlatform::installed().permissions().m_mic = Permissions::Mic(mic);
        std::optional<bool> answer;
        bool onMainThread = false;
        // requestMic is called from a background thread; the callback must still run on the main
        // thread.
        onBackground([&] {
            Recorder::requestMic([&](bool g) {
                onMainThread = isMainThread();
                answer = g;
            });
        });
        // QTRY_VERIFY spins the event loop, which gives a callback delivered to the main thread a
        // chance to run.
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, granted);
        QVERIFY(onMainThread);
    }
};

QTEST_GUILESS_MAIN(RecorderTest)
#include "RecorderTest.moc"
