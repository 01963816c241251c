// A Plasma Wayland session on a headless KWin: the user's shortcut runs `TaviMac --toggle`,
// and the dictation's result lands in a native GTK window through KWin's fake input and
// the Wayland clipboard (KWin does not hand an X11 clipboard on to Wayland windows).
// KWin (a copy without its file capability), its session bus, TaviMac and the window run
// as the unprivileged test user when we are root: KWin will not run as root, and it must
// read TaviMac's /proc entry to find the desktop entry that names it.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TaviMacProcess.h"

#include <pwd.h>
#include <unistd.h>

namespace {
const char* kUser = "tavi-e2e";
const QString kSocket = QStringLiteral("wayland-tavi");
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧");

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

bool chownTree(const QString& path, uid_t uid, gid_t gid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return false;
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return true;
    for (const QFileInfo& child : QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (!chownTree(child.filePath(), uid, gid))
            return false;
    return true;
}

void stopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(10000);
    }
}
} // namespace

class KWinDictationTest : public QObject {
    Q_OBJECT
    bool m_root = ::geteuid() == 0;
    uid_t m_uid = ::geteuid();
    gid_t m_gid = ::getegid();
    QString m_work;
    FakeService m_svc;
    std::unique_ptr<TaviMacProcess> m_app;
    QProcess m_bus;
    QProcess m_kwin;
    QProcess m_gtk;
    QStringList m_gtkLines;
    QString m_speech;
    QString m_shots;
    QString m_pulseModule;
    QMap<QString, QString> m_xwayland; // DISPLAY and XAUTHORITY KWin gives its clients
    bool m_passed = false; // the work folder (KWin's log, TaviMac's) stays after a failure

    QString log() const { return m_app ? m_app->log() : QString(); }

    // The session's environment as a program the user starts from it sees it.
    QMap<QString, QString> sessionEnv() const
    {
        QMap<QString, QString> env{{"HOME", m_work + "/home"},
                                   {"PATH", "/usr/bin:/bin"},
                                   {"XDG_RUNTIME_DIR", m_work + "/rt"},
                                   {"XDG_DATA_HOME", m_work + "/home/.local/share"},
                                   {"XDG_CONFIG_HOME", m_work + "/home/.config"},
                                   {"XDG_CACHE_HOME", m_work + "/home/.cache"},
                                   {"LANG", "C.UTF-8"},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_work + "/bus"},
                                   {"WAYLAND_DISPLAY", kSocket},
                                   {"XDG_SESSION_TYPE", "wayland"},
                                   {"XDG_CURRENT_DESKTOP", "KDE"},
                                   {"PULSE_SERVER", m_root ? "unix:" + m_work + "/pulse" : qEnvironmentVariable("PULSE_SERVER")}};
        for (auto it = m_xwayland.cbegin(); it != m_xwayland.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }
    QStringList asUser() const
    {
        if (!m_root)
            return {};
        return {"setpriv", QString("--reuid=%1").arg(m_uid), QString("--regid=%1").arg(m_gid), "--init-groups"};
    }
    // The command as the test user with the session's environment only, and extra.
    void startAs(QProcess& p, const QStringList& command, const QMap<QString, QString>& extra = {})
    {
        QStringList args = asUser();
        args << "env" << "-i";
        QMap<QString, QString> env = sessionEnv();
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            args << it.key() + u'=' + it.value();
        args << command;
        p.start(args.takeFirst(), args);
    }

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
        startAs(p, {testBinary("src/app/TaviMac"), "--toggle"}, {{"TAVI_HOME", m_work + "/home"}, {"TMPDIR", m_work + "/home/tmp"}});
        QVERIFY(p.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    }
    void speak()
    {
        QProcess play;
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QVERIFY(play.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 60000);
    }
    // Through KWin's own screenshot service, which this test's KWin grants without the
    // desktop entry a screenshot tool would need.
    void shot(const QString& name)
    {
        const QString path = m_shots + u'/' + name + QStringLiteral(".png");
        const QString raw = m_work + u'/' + name + QStringLiteral(".png");
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        startAs(p, {"/usr/bin/python3", qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/kwinshot.py", raw});
        if (!p.waitForFinished(60000) || p.exitCode() != 0 || !QFile::exists(raw)) {
            qInfo("no screenshot %s: %s", qPrintable(path), p.readAll().constData());
            return;
        }
        QFile::remove(path);
        QFile::copy(raw, path);
        qInfo("screenshot: %s", qPrintable(path));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("kwin_wayland").isEmpty())
            QSKIP("kwin_wayland is not installed");
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        QString base = QDir::tempPath();
        if (m_root) {
            const passwd* pw = ::getpwnam(kUser);
            QVERIFY2(pw, "the unprivileged test user tavi-e2e is missing: run scripts/setup");
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            base = QString::fromLocal8Bit(pw->pw_dir); // the test user's own, reachable by it
        }
        m_work = base + "/kwin-dictation-" + QString::number(::getpid());
        QDir(m_work).removeRecursively();
        for (const char* dir : {"/rt", "/home/.config/TaviMac", "/home/.local/share", "/home/tmp"})
            QVERIFY(QDir().mkpath(m_work + dir));
        QFile::setPermissions(m_work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_work + "/rt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_shots = qEnvironmentVariable("TAVI_TEST_BIN") + QStringLiteral("/test-run/KWinDictationTest/screenshots");
        QDir().mkpath(m_shots);
        // A copy drops the file capability, without which KWin runs under a plain user.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), m_work + "/kwin_wayland"));

        QVERIFY(m_svc.start());
        m_svc.setSocketDefault("/stream/ws", answers());
        QVERIFY(QFile::copy(m_svc.certificatePath(), m_work + "/cert.pem"));
        m_speech = m_work + "/speech.wav";
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "今天天气很好，我们去公园散步吧。"}), 0);
        // Ours to fill in, the test user's to write as the app does.
        QFile defaults(m_work + "/home/.config/TaviMac/defaults.json");
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.close();
        QVERIFY(chownTree(m_work, m_uid, m_gid));

        // The sound server's socket is in our own runtime folder; the test user gets one
        // of its own in the same server, so what paplay speaks reaches its microphone.
        if (m_root) {
            QProcess pactl;
            pactl.start("pactl", {"load-module", "module-native-protocol-unix", "socket=" + m_work + "/pulse", "auth-anonymous=1"});
            QVERIFY(pactl.waitForFinished(30000));
            QCOMPARE(pactl.exitCode(), 0);
            m_pulseModule = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
        }

        m_bus.setProcessChannelMode(QProcess::MergedChannels);
        m_bus.setStandardOutputFile(m_work + "/dbus.log");
        startAs(m_bus, {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + m_work + "/bus"});
        QVERIFY(m_bus.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_work + "/bus"), 30000);

        // KWin starts the given program once Xwayland is up, with what its clients see.
        m_kwin.setProcessChannelMode(QProcess::MergedChannels);
        m_kwin.setStandardOutputFile(m_work + "/kwin.log");
        startAs(m_kwin,
                {m_work + "/kwin_wayland", "--virtual", "--xwayland", "--socket", kSocket, "--width", "1280", "--height", "720",
                 "/bin/sh -c 'env > " + m_work + "/session.env.part && mv " + m_work + "/session.env.part " + m_work + "/session.env'"},
                {{"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1"}});
        QVERIFY(m_kwin.waitForStarted(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_work + "/session.env") || m_kwin.state() == QProcess::NotRunning,
                                  "KWin started no client", 120000);
        QVERIFY2(m_kwin.state() == QProcess::Running, qPrintable("KWin exited; see " + m_work + "/kwin.log"));
        QFile envFile(m_work + "/session.env");
        QVERIFY(envFile.open(QIODevice::ReadOnly));
        for (const QByteArray& line : envFile.readAll().split('\n'))
            for (const char* name : {"DISPLAY", "XAUTHORITY"})
                if (line.startsWith(QByteArray(name) + '='))
                    m_xwayland.insert(QString::fromLatin1(name), QString::fromLocal8Bit(line.mid(qstrlen(name) + 1)));
        QVERIFY2(m_xwayland.contains("DISPLAY"), "KWin started no Xwayland");

        m_app = std::make_unique<TaviMacProcess>(m_work + "/home");
        const QMap<QString, QString> env = sessionEnv();
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            m_app->setEnv(it.key(), it.value());
        m_app->setLauncher(asUser());
        QVERIFY(m_app->start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true})")
                                 .arg(m_svc.baseURL()).toUtf8(),
                             m_work + "/cert.pem"));
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("CTL 命令行控制就绪"); }, 60000),
                 qPrintable("TaviMac did not take commands within 60 s\n" + log().right(3000)));
        QVERIFY2(log().contains(QStringLiteral("APP 会话 Wayland (KDE Plasma);热键：")), qPrintable(log().right(3000)));
        QVERIFY2(log().contains(QStringLiteral("打字：KWin fake_input")), qPrintable(log().right(3000)));
        // The home window opens on Xwayland at launch; the user closes it.
        for (auto it = m_xwayland.cbegin(); it != m_xwayland.cend(); ++it)
            qputenv(it.key().toLatin1(), it.value().toLocal8Bit());
        // KWin's Xwayland lets in its own user only, whoever holds a cookie.
        if (m_root) {
            QVERIFY(::setegid(m_gid) == 0);
            QVERIFY(::seteuid(m_uid) == 0);
        }
        const bool closed = HomeWindowCloser::close(m_app->process().processId());
        if (m_root) {
            QVERIFY(::seteuid(0) == 0);
            QVERIFY(::setegid(0) == 0);
        }
        QVERIFY2(closed, "the home window did not show and close");

        connect(&m_gtk, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_gtk.canReadLine())
                m_gtkLines << QString::fromUtf8(m_gtk.readLine()).trimmed();
        });
        m_gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startAs(m_gtk, {"/usr/bin/python3", qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtkentry/gtk_entry.py"},
                {{"GDK_BACKEND", "wayland"}, {"NO_AT_BRIDGE", "1"}});
        QVERIFY(m_gtk.waitForStarted(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("BACKEND GdkWaylandDisplay"), qPrintable(m_gtkLines.join('\n')), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("FOCUSED"), qPrintable(m_gtkLines.join('\n')), 60000);
    }

    void cleanupTestCase()
    {
        if (m_app)
            m_app->stop();
        for (QProcess* p : {&m_gtk, &m_kwin, &m_bus})
            stopProcess(*p);
        if (!m_pulseModule.isEmpty())
            QProcess::execute("pactl", {"unload-module", m_pulseModule});
        if (!m_work.isEmpty() && m_passed)
            QDir(m_work).removeRecursively();
    }

    void shortcutDictatesIntoNativeGtkWindow()
    {
        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("REC start"), 30000);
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
        m_passed = true;
    }
};

QTEST_GUILESS_MAIN(KWinDictationTest)
#include "KWinDictationTest.moc"
