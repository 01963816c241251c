// A GNOME Wayland session on a headless mutter: the user's custom shortcut runs
// `TaviMac --toggle`, and the dictation's result lands in a native GTK window through
// mutter's remote desktop keys and the X11 clipboard mutter bridges. TaviMac runs as a
// user would start it in that session: Xwayland for its windows, mutter's session bus.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "HeadlessMutter.h"
#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/X11Windows.h"

namespace {
// The text the fake service sends as polished; the GTK window must end with exactly this. Its 15
// characters (QString length) are where the "len=15" in the confirm log line checked at the end
// comes from.
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧");

// The fake service's script for the dictation socket: 300 ms after it opens, a partial; when the
// client sends text, an stt_final, then 150 ms later a done carrying both the final and the
// polished text.
FakeService::WsScript answers()
{
    using A = FakeService::WsAction;
    FakeService::WsScript s;
    s.onOpen = {A::wait(300), A::json({{"type", "partial"}, {"text", "今天天气"}})};
    s.onText = {
        A::json({{"type", "stt_final"}, {"text", "今天天气很好我们去公园散步吧"}}),
        A::wait(150),
        A::json({{"type", "done"}, {"final", "今天天气很好我们去公园散步吧"}, {"polished", kPolished}, {"reverted", false}}),
    };
    return s;
}
} // namespace

// Runs once per run: initTestCase brings up headless mutter, the fake service, TaviMac and the GTK
// entry in that order. The single test then drives TaviMac only through the shortcut's process.
class MutterDictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    HeadlessMutter m_mutter;
    // Built from m_home's path, so m_home must stay declared above it and be constructed first.
    TaviMacProcess m_app{m_home.path()};
    QProcess m_gtk;
    QStringList m_gtkLines;
    QString m_speech;
    QString m_shots;

    QString log() const { return m_app.log(); }

    // What a program started from the GNOME session sees.
    QProcessEnvironment sessionEnvironment() const
    {
        // Starts from this process's environment and overrides only the session variables, which
        // all come from m_mutter except the fixed "wayland-0".
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_SESSION_TYPE", "wayland");
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        env.insert("XDG_RUNTIME_DIR", m_mutter.runtime);
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("DISPLAY", m_mutter.display);
        env.insert("XAUTHORITY", m_mutter.xauthority);
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLocal8Bit(m_mutter.busAddress));
        return env;
    }

    // The newest "TEXT " line's remainder, parsed as a JSON string by wrapping it in brackets. For
    // example, `TEXT "ab"` becomes `["ab"]`, which gives ab. Returns empty while no TEXT line has
    // come.
    QString gtkText() const
    {
        for (qsizetype i = m_gtkLines.size() - 1; i >= 0; --i)
            if (m_gtkLines[i].startsWith("TEXT "))
                return QJsonDocument::fromJson("[" + m_gtkLines[i].mid(5).toUtf8() + "]").array().at(0).toString();
        return {};
    }

    // The shortcut's process: it hands the command to the running copy and leaves.
    void toggle()
    {
        QProcess p;
        QProcessEnvironment env = sessionEnvironment();
        // The same TAVI_HOME and TMPDIR as the running copy's.
        env.insert("TAVI_HOME", m_app.home());
        env.insert("TMPDIR", m_app.tempDir());
        p.setProcessEnvironment(env);
        p.start(testBinary("src/app/TaviMac"), {"--toggle"});
        QVERIFY(p.waitForStarted(30000));
        // QTRY runs the event loop while waiting, so m_gtk's output keeps being collected.
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // A nonzero exit fails with the process's stderr as the message.
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }
    void speak()
    {
        QProcess play;
        // Plays the espeak-ng recording into the sink that TAVI_MIC_SINK names.
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QVERIFY(play.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 60000);
    }
    // Mutter alone offers no screenshot of the whole screen (that is gnome-shell's, or a
    // PipeWire screen cast), and rootless Xwayland has no image of its root window: what
    // can be taken is each of TaviMac's own X11 windows (the overlay), one file each.
    void shot(const QString& name)
    {
        Display* d = XOpenDisplay(m_mutter.display.toLocal8Bit().constData());
        QList<Window> windows;
        if (d) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Asks for up to 4096 entries. The data is read as a Window array only when format is
            // 32, which Xlib delivers as longs, the same size as Window.
            if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                                   &type, &format, &count, &after, &data) == Success && data && format == 32)
                for (unsigned long i = 0; i < count; ++i) {
                    const Window w = reinterpret_cast<const Window*>(data)[i];
                    XWindowAttributes a;
                    // Keeps only viewable windows whose pid, as windowPid reports it, is
                    // TaviMac's.
                    if (windowPid(d, w) == m_app.process().processId() && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
                        windows << w;
                }
            // Freed whether or not the format matched.
            if (data)
                XFree(data);
            XCloseDisplay(d);
        }
        if (windows.isEmpty())
            qInfo("no screenshot %s: TaviMac shows no window on Xwayland", qPrintable(name));
        for (qsizetype i = 0; i < windows.size(); ++i) {
            // The first window gets the plain name, later ones a suffix. For example, two windows
            // for "result" give result.png and result-1.png.
            const QString path = m_shots + u'/' + name + (i ? QStringLiteral("-%1").arg(i) : QString()) + QStringLiteral(".png");
            QProcess import;
            import.setProcessEnvironment(sessionEnvironment());
            import.setProcessChannelMode(QProcess::MergedChannels);
            import.start("import", {"-window", QString::number(windows[i]), path});
            // A failed import is only logged, so a missing screenshot never fails the test.
            if (!import.waitForFinished(30000) || import.exitCode() != 0)
                qInfo("no screenshot %s: %s", qPrintable(path), import.readAll().constData());
            else
                qInfo("screenshot of TaviMac's window 0x%lx on Xwayland: %s", windows[i], qPrintable(path));
        }
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_mutter.start();
        // Mutter that cannot run here skips the test; mutter that should have started but did not
        // fails it.
        if (!m_mutter.skipReason.isEmpty())
            QSKIP(qPrintable(m_mutter.skipReason));
        QVERIFY2(m_mutter.failure.isEmpty(), qPrintable(m_mutter.failure));
        m_shots = qEnvironmentVariable("TAVI_TEST_BIN") + QStringLiteral("/test-run/MutterDictationTest/screenshots");
        QDir().mkpath(m_shots);

        QVERIFY(m_svc.start());
        m_svc.setSocketDefault("/stream/ws", answers());
        m_speech = m_home.filePath("speech.wav");
        // The espeak-ng voice cmn at speed 130 must succeed, since speak() replays this file.
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "今天天气很好，我们去公园散步吧。"}), 0);

        const QProcessEnvironment env = sessionEnvironment();
        // Copied into TaviMac's environment before m_app.start, so it starts as a session program
        // would.
        for (const char* name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY",
                                 "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
            m_app.setEnv(QString::fromLatin1(name), env.value(QString::fromLatin1(name)));
        // Points TaviMac at the fake service and its certificate, with onboarding already marked
        // shown.
        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true})")
                                .arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        // No toggle may run before TaviMac logs that command-line control is ready.
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("CTL 命令行控制就绪"); }, 60000),
                 "TaviMac did not take commands within 60 s");
        // These two log lines show which session, typing and clipboard backends TaviMac chose.
        QVERIFY2(log().contains(QStringLiteral("APP 会话 Wayland (GNOME);热键：")), qPrintable(log().right(3000)));
        QVERIFY2(log().contains(QStringLiteral("打字：GNOME 远程桌面；剪贴板：X11")), qPrintable(log().right(3000)));
        // The home window opens on Xwayland at launch; the user closes it.
        qputenv("DISPLAY", m_mutter.display.toLocal8Bit());
        // This process's own environment now points at mutter's Xwayland before HomeWindowCloser
        // runs.
        qputenv("XAUTHORITY", m_mutter.xauthority.toLocal8Bit());
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");

        // Lines arrive only while the event loop runs, which the QTRY waits provide.
        connect(&m_gtk, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_gtk.canReadLine())
                m_gtkLines << QString::fromUtf8(m_gtk.readLine()).trimmed();
        });
        QProcessEnvironment gtkEnv = sessionEnvironment();
        gtkEnv.insert("GDK_BACKEND", "wayland");
        gtkEnv.insert("NO_AT_BRIDGE", "1");
        m_gtk.setProcessEnvironment(gtkEnv);
        m_gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's python, which has the GTK bindings, whatever else is first in PATH.
        m_gtk.start("/usr/bin/python3", {qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtkentry/gtk_entry.py"});
        QVERIFY(m_gtk.waitForStarted(30000));
        // The window must report a Wayland display and then focus, so typed keys reach it.
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("BACKEND GdkWaylandDisplay"), qPrintable(m_gtkLines.join('\n')), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("FOCUSED"), qPrintable(m_gtkLines.join('\n')), 60000);
    }

    void cleanupTestCase()
    {
        // TaviMac and the window stop before mutter and its bus.
        m_app.stop();
        if (m_gtk.state() != QProcess::NotRunning) {
            m_gtk.terminate();
            if (!m_gtk.waitForFinished(10000))
                m_gtk.kill();
        }
        m_mutter.mutter.stop();
        m_mutter.bus.stop();
    }

    void shortcutDictatesIntoNativeGtkWindow()
    {
        // The first toggle starts recording and opens one dictation socket. The second ends it
        // with the result awaiting confirmation. The third confirms, which fills the GTK window.
        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("REC start"), 30000);
        // Exactly one socket; a second would mean the toggle started another session.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/ws").size(), 1, 30000);
        speak();
        shot(QStringLiteral("recording"));
        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("→ 待确认"), 30000);
        shot(QStringLiteral("result"));
        toggle();
        QTRY_VERIFY2_WITH_TIMEOUT(gtkText() == kPolished, qPrintable(m_gtkLines.join('\n') + '\n' + log().right(3000)), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("CONFIRM 填入 len=15")), 30000);
        shot(QStringLiteral("filled"));
    }
};

QTEST_GUILESS_MAIN(MutterDictationTest)
#include "MutterDictationTest.moc"
