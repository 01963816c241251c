// A sway session: the hotkey reaches TaviMac through sway's own bindings, and the result
// lands in native Wayland windows (GTK and Qt) through the virtual keyboard and the
// data-control clipboard, while the overlay never takes the focus. Screenshots of each
// step go into the test's output folder.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HeadlessSway.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"

namespace {
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧");
constexpr int kRightOption = 61;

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

// A line-printing child (a target window) with its output gathered as it comes.
class Child {
public:
    ~Child() { stop(); }
    QProcess& process() { return m_p; }
    QString output()
    {
        m_out += QString::fromUtf8(m_p.readAllStandardOutput());
        return m_out;
    }
    void stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.terminate();
        if (!m_p.waitForFinished(5000))
            m_p.kill();
        m_p.waitForFinished(5000);
    }

private:
    QProcess m_p;
    QString m_out;
};
} // namespace

class SwayDictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    HeadlessSway m_sway;
    TaviMacProcess m_app{m_home.path()};
    QString m_speech;
    QString m_shots;
    int m_dictations = 0;

    QString log() const { return m_app.log(); }

    // A press and release of right Alt on the desktop's keyboard, as the user makes it.
    void tapHotkey()
    {
        QProcess keys;
        keys.setProcessEnvironment(m_sway.clientEnvironment());
        keys.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keys.start(testBinary("tests/fixtures/wlkeys"), {"down", QString::number(kRightOption), "up", QString::number(kRightOption)});
        QVERIFY(keys.waitForFinished(30000));
        QCOMPARE(keys.exitCode(), 0);
    }
    void speak()
    {
        QProcess play;
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QVERIFY(play.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 60000);
    }
    void shot(const QString& name)
    {
        const QString path = m_shots + u'/' + name + QStringLiteral(".png");
        QVERIFY2(m_sway.screenshot(path), qPrintable("grim could not take " + path));
    }
    // A whole dictation by the hotkey, its result filled into the focused window, which
    // keeps the focus throughout.
    void dictateInto(const QString& appId, const std::function<QString()>& targetOutput, const QString& shotPrefix)
    {
        const int before = m_dictations++;
        tapHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(log().count(QStringLiteral("REC start")) > before, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/ws").size(), before + 1, 30000);
        speak();
        shot(shotPrefix + QStringLiteral("-recording"));
        QCOMPARE(m_sway.focusedApp(), appId);
        tapHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(log().count(QStringLiteral("→ 待确认")) > before, 30000);
        shot(shotPrefix + QStringLiteral("-result"));
        QCOMPARE(m_sway.focusedApp(), appId);
        tapHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(targetOutput().contains("text:" + kPolished), 30000);
        shot(shotPrefix + QStringLiteral("-filled"));
        QCOMPARE(m_sway.focusedApp(), appId);
    }

private slots:
    void initTestCase()
    {
        const QString why = HeadlessSway::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_shots = qEnvironmentVariable("TAVI_TEST_BIN") + QStringLiteral("/test-run/SwayDictationTest/screenshots");
        QDir().mkpath(m_shots);
        QString problem;
        QVERIFY2(m_sway.start(&problem), qPrintable(problem));

        QVERIFY(m_svc.start());
        m_svc.setSocketDefault("/stream/ws", answers());
        m_speech = m_home.filePath("speech.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "今天天气很好，我们去公园散步吧。"}), 0);

        const QProcessEnvironment env = m_sway.clientEnvironment();
        for (const char* name : {"WAYLAND_DISPLAY", "SWAYSOCK", "DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
            m_app.setEnv(QString::fromLatin1(name), env.value(QString::fromLatin1(name)));
        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true})")
                                .arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("CTL 命令行控制就绪"); }, 60000),
                 "TaviMac did not take commands within 60 s");
        QVERIFY2(log().contains(QStringLiteral("APP 会话 Wayland (sway);热键：sway IPC 绑定；打字：虚拟键盘；剪贴板：data-control")),
                 qPrintable(log().right(3000)));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("SWAY IPC 已连接")), 30000);
        // The home window opens at launch and takes the focus; the user closes it.
        QTRY_VERIFY_WITH_TIMEOUT(m_sway.swaymsg({"-t", "get_tree"}).contains("\"音豆\""), 60000);
        m_sway.swaymsg({QStringLiteral("[title=\"^音豆$\"] kill")});
        QTRY_VERIFY_WITH_TIMEOUT(!m_sway.swaymsg({"-t", "get_tree"}).contains("\"音豆\""), 30000);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_sway.stop();
    }

    void hotkeyFillsNativeGtkWindow()
    {
        Child gtk;
        QProcessEnvironment env = m_sway.clientEnvironment();
        env.insert("GDK_BACKEND", "wayland");
        env.remove("DISPLAY");
        gtk.process().setProcessEnvironment(env);
        // Debian's own Python: python3-gi is installed for it, not for others on PATH.
        gtk.process().start("/usr/bin/python3", {qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtktarget.py"});
        QVERIFY(gtk.process().waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(gtk.output().contains("ready"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(gtk.output().contains("focus:1"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_sway.focusedApp(), QStringLiteral("gtktarget.py"), 30000);
        // What the user had copied comes back after the paste, through data-control.
        const QString theirs = QStringLiteral("用户原来复制的内容");
        QCOMPARE(wlClipboard("wl-copy", {theirs}), QString());
        QTRY_COMPARE_WITH_TIMEOUT(wlClipboard("wl-paste", {"--no-newline"}), theirs, 30000);
        dictateInto(QStringLiteral("gtktarget.py"), [&] { return gtk.output(); }, QStringLiteral("gtk"));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("CONFIRM 填入 len=15")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(wlClipboard("wl-paste", {"--no-newline"}), theirs, 30000);
        gtk.stop();
    }

    void hotkeyFillsNativeQtWindow()
    {
        TargetApp qt;
        QProcessEnvironment env = m_sway.clientEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.remove("DISPLAY");
        qt.setEnvironment(env);
        QVERIFY(qt.start());
        QTRY_VERIFY_WITH_TIMEOUT(qt.output().contains("ready"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(qt.output().contains("active:1"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_sway.focusedApp(), QStringLiteral("targetapp"), 30000);
        dictateInto(QStringLiteral("targetapp"), [&] { return qt.output(); }, QStringLiteral("qt"));
        qt.stop();
    }

    // While a dictation is under way sway keeps Esc from the window and tells TaviMac,
    // which cancels; idle, Esc is the window's again.
    void escCancelsThroughSway()
    {
        Child gtk;
        QProcessEnvironment env = m_sway.clientEnvironment();
        env.insert("GDK_BACKEND", "wayland");
        env.remove("DISPLAY");
        gtk.process().setProcessEnvironment(env);
        gtk.process().start("/usr/bin/python3", {qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtktarget.py"});
        QVERIFY(gtk.process().waitForStarted(30000));
        QTRY_COMPARE_WITH_TIMEOUT(m_sway.focusedApp(), QStringLiteral("gtktarget.py"), 60000);
        QVERIFY(!boundInSway(QStringLiteral("Escape"), 53));
        const int before = m_dictations++;
        const int cancels = log().count(QStringLiteral("ESC 取消"));
        tapHotkey();
        QTRY_VERIFY_WITH_TIMEOUT(log().count(QStringLiteral("REC start")) > before, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(boundInSway(QStringLiteral("Escape"), 53), 30000);
        QProcess keys;
        keys.setProcessEnvironment(m_sway.clientEnvironment());
        keys.start(testBinary("tests/fixtures/wlkeys"), {"down", "53", "up", "53"});
        QVERIFY(keys.waitForFinished(30000));
        QCOMPARE(keys.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(log().count(QStringLiteral("ESC 取消")) > cancels, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!boundInSway(QStringLiteral("Escape"), 53), 30000);
        QCOMPARE(m_sway.focusedApp(), QStringLiteral("gtktarget.py"));
        gtk.stop();
    }

    // A reload of sway's configuration forgets run-time bindings; TaviMac makes them again.
    void bindingsSurviveAReload()
    {
        QVERIFY(boundInSway(QStringLiteral("Alt_R"), kRightOption));
        m_sway.swaymsg({QStringLiteral("reload")});
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("SWAY 配置已重新载入,重新绑定热键")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(boundInSway(QStringLiteral("Alt_R"), kRightOption), 30000);
    }

    void bindingsLeaveWithTheApp()
    {
        QVERIFY(boundInSway(QStringLiteral("Alt_R"), kRightOption));
        m_app.stop();
        // Right Alt is an ordinary key again once TaviMac has left.
        QTRY_VERIFY_WITH_TIMEOUT(!boundInSway(QStringLiteral("Alt_R"), kRightOption), 10000);
    }

private:
    // A wl-clipboard command on this desktop; its standard output.
    QString wlClipboard(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_sway.clientEnvironment());
        p.start(program, args);
        if (!p.waitForFinished(30000))
            return QStringLiteral("(%1 did not finish)").arg(program);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // sway refuses to remove a binding that does not exist; one that does is put back.
    bool boundInSway(const QString& keysym, int code)
    {
        const QByteArray out = m_sway.swaymsg({QStringLiteral("unbindsym --release ") + keysym});
        const bool was = out.contains("\"success\": true");
        if (was)
            m_sway.swaymsg({QStringLiteral("bindsym --no-warn --release %1 nop tavi-release %2").arg(keysym).arg(code)});
        return was;
    }
};

QTEST_GUILESS_MAIN(SwayDictationTest)
#include "SwayDictationTest.moc"
