// The failure paths with the real platform: no audio server, no X display, an X server
// without XTest. Each case runs this program again as a child in the broken setting, so
// the platform is chosen afresh; the child must log the failure and exit on its own.
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/Typer.h"
#include "platform/Platform.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Runs in the child process with the broken environment the parent set up; it prints key=value
// lines the parent searches for, while the platform's own logging goes to the log file the parent
// reads afterwards.
int child(int argc, char** argv, const QString& mode)
{
    QGuiApplication app(argc, argv);
    // Indexed by the platform kind's integer value, so the order here has to follow that enum's
    // order.
    const char* kinds[] = {"fake", "x11", "null", "wayland"};
    std::printf("kind=%s\n", kinds[int(Platform::get().kind())]);
    if (mode == "record") {
        // The microphone status is printed before recording, so the denied case shows up even when
        // start() itself logs nothing more.
        const bool mic = Platform::get().permissions().micStatus() == Permissions::Mic::Authorized;
        std::printf("mic=%s\n", mic ? "authorized" : "denied");
        Recorder r;
        r.start();
        // start() never waits for the server; its failure follows at once here.
        if (!QTest::qWaitFor([&] { return !r.isRecording(); }, 10000))
            std::printf("still recording\n");
        std::printf("result=%s\n", r.stop() ? "bytes" : "nothing");
    } else if (mode == "leave-recording") {
        // Leaves with the recording running: it ends with the process.
        static Recorder r;
        r.start();
        QTest::qWait(500);
        std::printf("recording=%s\n", r.isRecording() ? "yes" : "no");
    } else {
        Permissions& perms = Platform::get().permissions();
        std::printf("keysynth=%s\n", Platform::get().keySynth().available() ? "yes" : "no");
        std::printf("accessibility=%s inputmonitoring=%s\n", perms.accessibilityTrusted() ? "yes" : "no",
                    perms.inputMonitoring() ? "yes" : "no");
        Typer::type(QStringLiteral("你好"));
        Typer::pressReturn();
    }
    // Flushed before return, because the parent reads and deletes the log file as soon as the
    // child has finished.
    Log::flush();
    std::fflush(stdout);
    return 0;
}
} // namespace

class FallbackTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Each set entry is split at its first '=': PULSE_SERVER=unix:/nonexistent/native gives the
    // key PULSE_SERVER and the value unix:/nonexistent/native.
    QString runChild(const QString& mode, const QStringList& set, const QStringList& unset = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& kv : set)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        for (const QString& k : unset)
            env.remove(k);
        // The temporary directory doubles as home, TMPDIR and runtime dir, so the log and the
        // recording file land under it, which is why the noAudioServer check expects the url under
        // m_dir/TaviMac.
        env.insert("TAVI_HOME", m_dir.path());
        env.insert("TMPDIR", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        // Removed so the child chooses its platform from the environment alone, which is what each
        // case is testing.
        env.remove("TAVI_PLATFORM");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"--child", mode});
        // No hang: each child finishes well within this.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("TIMEOUT");
        }
        QFile log(m_dir.path() + "/.local/state/TaviMac/TaviMac.log");
        const QString logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        // Deleted after reading, since every child shares this path and the next case must see
        // only its own log.
        log.remove();
        // The exit code comes last, so the endsWith("exit=0") checks look at it alone.
        return QString::fromUtf8(p.readAllStandardOutput()) + logged + QString("exit=%1").arg(p.exitCode());
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
    }

    void theTestDesktopGrantsEverything()
    {
        const QString out = runChild("type", {});
        QVERIFY2(out.contains("kind=x11") && out.contains("keysynth=yes"), qPrintable(out));
        QVERIFY(out.contains("accessibility=yes inputmonitoring=yes"));
        QVERIFY(out.contains("PASTE → "));
        QVERIFY(out.endsWith("exit=0"));
    }

    void noAudioServer()
    {
        const QString out = runChild("record", {"PULSE_SERVER=unix:/nonexistent/native"});
        QVERIFY2(out.contains("mic=denied"), qPrintable(out));
        QVERIFY(out.contains("REC 麦克风无法启动: the audio server is not reachable: "));
        QVERIFY(out.contains("rec.start prepared=true record()="));
        QVERIFY(out.contains(" url=" + m_dir.path() + "/TaviMac/tavi_rec.m4a"));
        QVERIFY(out.contains("rec.stop wasRecording=false fileExists=true size="));
        QVERIFY(out.contains("result=nothing"));
        QVERIFY(out.endsWith("exit=0"));
    }

    // A stopped server must not keep the application from quitting.
    void stoppedAudioServerDoesNotHoldUpExit()
    {
        QFile pidFile(qEnvironmentVariable("PULSE_RUNTIME_PATH") + "/pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        // SIGSTOP freezes the audio server without closing its socket; SIGCONT is sent before any
        // check, so a failing check does not leave the server stopped for later tests.
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const QString out = runChild("leave-recording", {});
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QVERIFY2(out.contains("recording=yes"), qPrintable(out));
        QVERIFY(out.endsWith("exit=0"));
    }

    void noDisplay()
    {
        // The offscreen platform plugin with DISPLAY unset is the setting that gives the null
        // platform kind.
        const QString out = runChild("type", {"QT_QPA_PLATFORM=offscreen"}, {"DISPLAY"});
        QVERIFY2(out.contains("kind=null"), qPrintable(out));
        QVERIFY(out.contains("keysynth=no"));
        QVERIFY(out.contains("PASTE 失败:无辅助功能权限"));
        QVERIFY(out.contains("RETURN 失败:无辅助功能权限"));
        QVERIFY(out.endsWith("exit=0"));
    }

    void noAudioServerAndNoDisplayStillRecordsNothingQuietly()
    {
        const QString out = runChild("record", {"QT_QPA_PLATFORM=offscreen", "PULSE_SERVER=unix:/nonexistent/native"}, {"DISPLAY"});
        QVERIFY2(out.contains("kind=null") && out.contains("result=nothing"), qPrintable(out));
        QVERIFY(out.endsWith("exit=0"));
    }

    void xServerWithoutXTest()
    {
        // The server picks a free display and prints its number once it takes clients.
        QProcess xvfb;
        // -extension XTEST with its leading minus disables XTest, and -displayfd 1 prints the
        // chosen display number on standard output.
        xvfb.start("Xvfb", {"-displayfd", "1", "-extension", "XTEST", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        QVERIFY(xvfb.waitForStarted(30000));
        // If Xvfb exits early, readLine gives an empty string and the next check fails instead of
        // waiting out the timeout.
        QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine() || xvfb.state() == QProcess::NotRunning; }, 60000));
        const QString n = QString::fromLatin1(xvfb.readLine()).trimmed();
        QVERIFY2(!n.isEmpty(), "Xvfb did not start");
        const QString out = runChild("type", {QString("DISPLAY=:%1").arg(n)});
        xvfb.terminate();
        xvfb.waitForFinished();
        QVERIFY2(out.contains("kind=x11"), qPrintable(out));
        QVERIFY(out.contains("keysynth=no"));
        QVERIFY(out.contains("accessibility=no inputmonitoring=yes"));
        QVERIFY(out.contains("PASTE 失败:无辅助功能权限"));
        QVERIFY(out.contains("RETURN 失败:无辅助功能权限"));
        QVERIFY(out.endsWith("exit=0"));
    }
};

int main(int argc, char** argv)
{
    // Exactly two extra arguments, --child and a mode, switch this run into child(); any other
    // command line runs the tests.
    if (argc == 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    QGuiApplication app(argc, argv);
    FallbackTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "FallbackTest.moc"
