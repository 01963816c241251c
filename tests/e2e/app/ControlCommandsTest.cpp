// The command line against a running TaviMac (a private desktop with its own session bus,
// the service faked): each command in each dictation state does what its key does there.
#include "fixtures/fakeservice/FakeService.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {
// The binary under test is found below the build directory named by TAVI_TEST_BIN.
QString app() { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }

// The outcome of one command run: code stays -1 when the process did not start or outlived its
// time limit, and is -2 when it did not exit normally.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Answers each text frame on the stream socket with a done message, so a stopped dictation reaches
// reviewing; the polished text "你好，世界" is 5 characters, which is the len=5 the reviewing rows of
// commandInState expect in the log.
FakeService::WsScript answering()
{
    using A = FakeService::WsAction;
    FakeService::WsScript s;
    s.onText = {A::json({{"type", "done"}, {"final", "你好世界"}, {"polished", "你好，世界"}, {"reverted", false}})};
    return s;
}

// Takes the final text and never answers: the dictation stays in processing.
FakeService::WsScript silent()
{
    FakeService::WsScript s;
    s.onText = {FakeService::WsAction::wait(600000)};
    return s;
}
} // namespace

// A bus object that takes the control name and never answers: a copy that hangs.
class StuckCopy : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "xin.zentel.tavi.Control")
public slots:
    // Q_SCRIPTABLE so that ExportScriptableSlots publishes it under the control interface; the
    // body does nothing because the last test never lets the call be answered.
    Q_SCRIPTABLE void Toggle() {}
};

// One TaviMac is started in initTestCase with its home in m_home, and each test drives it through
// separate command processes that share its environment, and so its session bus, defaults and log.
class ControlCommandsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    QProcess m_app;

    // Used for the running copy and every command alike: home and temporary files go to the test's
    // own directory, platform and self-test overrides are dropped, and the fake service's
    // certificate is added so the app accepts its TLS.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", m_home.path());
        e.insert("TMPDIR", m_home.path());
        e.remove("TAVI_PLATFORM");
        e.remove("QT_QPA_PLATFORM");
        e.remove("TAVI_SELFTEST");
        e.insert("TAVI_EXTRA_CA_CERTS", m_svc.certificatePath());
        return e;
    }
    QString log() const
    {
        // An empty string until the app has written its log, so counts taken before start-up are
        // 0.
        QFile f(m_home.path() + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Runs `TaviMac <arg>` while the fake service keeps answering.
    Run command(const QString& arg)
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(app(), {arg});
        Run r;
        // Not started within 10 s: the Run keeps code -1.
        if (!p.waitForStarted(10000))
            return r;
        // Polls with qWaitFor instead of blocking in waitForFinished, so this thread's event loop
        // keeps turning while the command runs; after 20 s the process is killed and code stays
        // -1.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 20000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        // A crash gives -2 so it cannot be mistaken for an exit code the command chose.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QJsonObject status()
    {
        const Run r = command("--status");
        // Any failure of --status yields an empty object, so state() is an empty string and
        // waitState keeps polling.
        return r.code == 0 ? QJsonDocument::fromJson(r.out.toUtf8()).object() : QJsonObject();
    }
    QString state() { return status().value("state").toString(); }
    bool waitState(const QString& want)
    {
        // Runs --status again on every poll for up to 20 s.
        return QTest::qWaitFor([&] { return state() == want; }, 20000);
    }
    // Brings the running copy to `want`; the socket of a dictation answers or stays silent.
    bool reach(const QString& want)
    {
        // Every target is reached from idle, whatever state the previous test or row left behind.
        if (command("--cancel").code != 0 || !waitState("idle"))
            return false;
        if (want == "idle")
            return true;
        // The script must be in place before recording starts, since the socket opens then; only
        // reviewing needs the service to answer.
        m_svc.scriptSocket("/stream/ws", want == "reviewing" ? answering() : silent());
        // The count before the toggle, so the new socket of this dictation can be told apart from
        // earlier ones.
        const int sockets = int(m_svc.sockets("/stream/ws").size());
        if (command("--toggle").code != 0 || !waitState("recording"))
            return false;
        // The stop is only heard once the socket is up.
        if (!QTest::qWaitFor([&] { return m_svc.sockets("/stream/ws").size() > sockets; }, 20000))
            return false;
        if (want == "recording")
            return true;
        // The second toggle stops recording: with answering() the copy moves on to reviewing, with
        // silent() it stays in processing.
        if (command("--toggle").code != 0)
            return false;
        return waitState(want);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(m_svc.start());
        QDir().mkpath(m_home.path() + "/.config/TaviMac");
        QFile defaults(m_home.path() + "/.config/TaviMac/defaults.json");
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        // A signed-in account pointed at the fake service, with onboarding marked as shown.
        defaults.write(QStringLiteral(R"({"baseURL": "%1", "token": "t", "username": "tester", "onboardShown": true})")
                           .arg(m_svc.baseURL()).toUtf8());
        defaults.close();

        // Nothing running yet: the commands that need a copy say so.
        for (const char* arg : {"--send", "--cancel", "--status"}) {
            const Run r = command(arg);
            QCOMPARE(r.code, 1);
            QCOMPARE(r.err.trimmed(), QStringLiteral("TaviMac is not running"));
            QVERIFY(r.out.isEmpty());
        }

        m_app.setProcessEnvironment(env());
        // The copy's own output goes straight into the test's output.
        m_app.setProcessChannelMode(QProcess::ForwardedChannels);
        m_app.start(app(), {});
        QVERIFY(m_app.waitForStarted());
        // Waits up to 30 s for the log line written once command-line control is ready; on failure
        // the whole log is printed.
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("CTL 命令行控制就绪"); }, 30000), qPrintable(log()));
    }

    void cleanupTestCase()
    {
        m_app.terminate();
        if (!m_app.waitForFinished(10000))
            m_app.kill();
    }

    void statusIsOneJsonObject()
    {
        const Run r = command("--status");
        QCOMPARE(r.code, 0);
        // Exactly one line of output.
        QCOMPARE(int(r.out.count('\n')), 1);
        QJsonParseError error;
        const QJsonObject s = QJsonDocument::fromJson(r.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(s.value("state").toString(), QStringLiteral("idle"));
        QCOMPARE(s.value("engine").toString(), QStringLiteral("streaming"));
        QCOMPARE(s.value("signedIn").toBool(), true);
        QCOMPARE(s.value("hotkey").toString(), QStringLiteral("右 Alt"));
        QVERIFY(!s.value("quickReplyKey").toString().isEmpty());
        QCOMPARE(s.value("version").toString(), QStringLiteral(TAVI_VERSION));
    }

    void commandInState_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("logged");
        // Each row: the state to start from, the command, the state expected after it, and a log
        // line the command must add; an empty log line skips that check.
        QTest::newRow("idle, toggle") << "idle" << "--toggle" << "recording" << "REC start";
        QTest::newRow("idle, send") << "idle" << "--send" << "idle" << "CTL 没有待确认的结果";
        QTest::newRow("idle, cancel") << "idle" << "--cancel" << "idle" << "";
        QTest::newRow("recording, toggle") << "recording" << "--toggle" << "processing" << "STREAM finish";
        QTest::newRow("recording, send") << "recording" << "--send" << "recording" << "CTL 没有待确认的结果";
        QTest::newRow("recording, cancel") << "recording" << "--cancel" << "idle" << "ESC 取消 state=recording";
        QTest::newRow("processing, toggle") << "processing" << "--toggle" << "processing" << "CTL 识别中";
        QTest::newRow("processing, send") << "processing" << "--send" << "processing" << "CTL 没有待确认的结果";
        QTest::newRow("processing, cancel") << "processing" << "--cancel" << "idle" << "ESC 取消 state=processing";
        QTest::newRow("reviewing, toggle") << "reviewing" << "--toggle" << "idle" << "CONFIRM 填入 len=5";
        QTest::newRow("reviewing, send") << "reviewing" << "--send" << "idle" << "CONFIRM 填入并发送 len=5";
        QTest::newRow("reviewing, cancel") << "reviewing" << "--cancel" << "idle" << "ESC 取消 state=reviewing";
    }
    void commandInState()
    {
        QFETCH(QString, from);
        QFETCH(QString, arg);
        QFETCH(QString, to);
        QFETCH(QString, logged);
        QVERIFY2(reach(from), qPrintable("could not reach " + from + "\n" + log()));
        // The log grows across rows, so only new occurrences of the line count.
        const int before = int(log().count(logged));
        const Run r = command(arg);
        QCOMPARE(r.code, 0);
        // A successful control command prints nothing.
        QVERIFY(r.out.isEmpty() && r.err.isEmpty());
        if (!logged.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(log().count(logged) > before, 10000);
        QCOMPARE(state(), to);
    }

    // Two shortcut presses in quick succession: start, then stop, never the other way round.
    void quickTogglesActInOrder()
    {
        QVERIFY(reach("idle"));
        m_svc.scriptSocket("/stream/ws", silent());
        // Two commands started 50 ms apart; ending in processing shows both took effect, the first
        // starting recording and the second stopping it.
        QProcess first, second;
        for (QProcess* p : {&first, &second})
            p->setProcessEnvironment(env());
        first.start(app(), {"--toggle"});
        QTest::qWait(50);
        second.start(app(), {"--toggle"});
        QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning && second.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(waitState("processing"));
        QVERIFY(command("--cancel").code == 0 && waitState("idle"));
    }

    void showBringsTheCopyForward()
    {
        // Occurrences before the command, so that only the new one counts.
        const int before = int(log().count("APP 收到激活请求"));
        QCOMPARE(command("--show").code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(log().count("APP 收到激活请求") > before, 10000);
    }

    void wrongCommandLineShowsTheUsage_data()
    {
        QTest::addColumn<QString>("arg");
        // An unknown option and a bare word are both rejected with exit code 2 and the usage.
        QTest::newRow("unknown") << "--frobnicate";
        QTest::newRow("word") << "toggle";
    }
    void wrongCommandLineShowsTheUsage()
    {
        QFETCH(QString, arg);
        const Run r = command(arg);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(arg));
        QVERIFY(r.err.contains("Usage: TaviMac"));
    }

    void helpAndVersion()
    {
        const Run help = command("--help");
        QCOMPARE(help.code, 0);
        QVERIFY(help.out.startsWith("Usage: TaviMac"));
        const Run version = command("--version");
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QStringLiteral("TaviMac (音豆) %1\n").arg(TAVI_VERSION));
    }

    // The shortcut pressed with no copy running: one starts and records, no window first.
    void toggleStartsACopyThatRecords()
    {
        // Stops the copy from initTestCase; the --status exit code of 1 confirms that nothing is
        // running.
        m_app.terminate();
        QVERIFY(m_app.waitForFinished(10000));
        QCOMPARE(command("--status").code, 1);
        // Counts from before the command, so the checks below see only what the new copy wrote.
        const int starts = int(log().count("APP 启动 pid="));
        const int homeShown = int(log().count("APP 显示主窗口"));
        QCOMPARE(command("--toggle").code, 0);
        QVERIFY2(waitState("recording"), qPrintable(log()));
        QVERIFY(log().contains("CTL 由 --toggle 启动,开始录音"));
        // It was started detached; its log names it.
        const QString l = log();
        QCOMPARE(int(l.count("APP 启动 pid=")), starts + 1);
        // The pid is the text after the last start line, up to its first space.
        const int at = int(l.lastIndexOf("APP 启动 pid=")) + int(QStringLiteral("APP 启动 pid=").size());
        const qint64 pid = l.mid(at).section(u' ', 0, 0).toLongLong();
        QVERIFY(pid > 0);
        QCOMPARE(command("--cancel").code, 0);
        QVERIFY(waitState("idle"));
        // An unchanged count shows the copy started by --toggle opened no main window.
        QCOMPARE(int(log().count("APP 显示主窗口")), homeShown);
        // The copy is not a child of this test, so it is stopped by its pid, and the test waits
        // until --status again reports that nothing is running.
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(QTest::qWaitFor([&] { return command("--status").code == 1; }, 20000));
    }

    // Last: the stuck copy takes the name from the real one.
    void aCopyThatHangsIsReportedAfterTwoSeconds()
    {
        // The previous test may already have stopped the copy.
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            QVERIFY(m_app.waitForFinished(10000));
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        StuckCopy stuck;
        // Exports StuckCopy at the control path and takes the service name, so the command finds
        // what looks like a running copy.
        QVERIFY(bus.registerObject("/xin/zentel/tavi", &stuck, QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService("xin.zentel.tavi"));
        // This thread does not turn its event loop while the command runs: the call is never answered.
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(app(), {"--toggle"});
        // Blocking here keeps the event loop still; the command must give up on its own and exit
        // with 1.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("did not answer within 2 s"));
        // Frees the name for any later run on this bus.
        bus.unregisterService("xin.zentel.tavi");
    }
};

// The test process needs an event loop but no display.
QTEST_GUILESS_MAIN(ControlCommandsTest)
#include "ControlCommandsTest.moc"
