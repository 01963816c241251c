#pragma once
// A headless sway for a test: started as the unprivileged user scripts/setup makes (sway
// refuses root), with its own runtime folder, one 1280x720 output, and Xwayland open to
// root so a TaviMac started by the test can show its X11 windows there. Stopped by its
// PID at the end, the folder removed.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

class HeadlessSway {
public:
    static constexpr const char* kUser = "tavi-e2e";

    ~HeadlessSway() { stop(); }

    // Why sway cannot run here, or empty when it can.
    static QString unavailable()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
            return QStringLiteral("sway is not installed");
        return {};
    }

    // Starts sway and waits (generously) for its sockets and Xwayland; the reason in
    // *problem when it did not come up.
    bool start(QString* problem)
    {
        const bool root = geteuid() == 0;
        passwd* user = root ? getpwnam(kUser) : nullptr;
        if (root && !user) {
            *problem = QStringLiteral("no user %1: run scripts/setup").arg(kUser);
            return false;
        }
        // Under /tmp itself: the test's own temporary folder is closed to the sway user.
        m_dir = QStringLiteral("/tmp/tavi-sway.") + QString::number(getpid());
        QDir(m_dir).removeRecursively();
        if (!QDir().mkpath(m_dir) || (root && chown(QFile::encodeName(m_dir).constData(), user->pw_uid, user->pw_gid) != 0)) {
            *problem = QStringLiteral("cannot make %1").arg(m_dir);
            return false;
        }
        QFile::setPermissions(m_dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(m_dir + QStringLiteral("/config"));
        if (!config.open(QIODevice::WriteOnly)) {
            *problem = QStringLiteral("cannot write the sway config");
            return false;
        }
        config.write("xwayland enable\noutput HEADLESS-1 resolution 1280x720\n");
        config.close();
        const QStringList baseEnv{QStringLiteral("HOME=") + m_dir, QStringLiteral("XDG_RUNTIME_DIR=") + m_dir,
                              QStringLiteral("WLR_BACKENDS=headless"), QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                              QStringLiteral("WLR_RENDERER=pixman"), QStringLiteral("PATH=/usr/bin:/bin")};
        QStringList env = baseEnv;
        // The private desktop's mark: a test that dies leaves a sway that scripts/e2e-env
        // still finds and stops.
        if (!qEnvironmentVariableIsEmpty("TAVI_E2E_RUNTIME"))
            env << QStringLiteral("TAVI_E2E_RUNTIME=") + qEnvironmentVariable("TAVI_E2E_RUNTIME");
        QStringList args;
        if (root)
            args << QStringLiteral("-u") << QString::fromLatin1(kUser) << QStringLiteral("--");
        args << QStringLiteral("env") << QStringLiteral("-i") << env << QStringLiteral("sway") << QStringLiteral("-c") << config.fileName();
        m_sway.setProcessChannelMode(QProcess::MergedChannels);
        m_sway.setStandardOutputFile(m_dir + QStringLiteral("/sway.log"));
        m_sway.start(root ? QStringLiteral("runuser") : QStringLiteral("env"), root ? args : args.mid(1));
        if (!m_sway.waitForStarted(30000)) {
            *problem = QStringLiteral("sway did not start: ") + m_sway.errorString();
            return false;
        }
        if (!QTest::qWaitFor([this] { return !socketNamed(QStringLiteral("wayland-*")).isEmpty() && !socketNamed(QStringLiteral("sway-ipc.*")).isEmpty(); }, 60000)) {
            *problem = QStringLiteral("sway made no sockets within 60 s; its log: ") + swayLog();
            return false;
        }
        m_wayland = socketNamed(QStringLiteral("wayland-*"));
        m_ipc = socketNamed(QStringLiteral("sway-ipc.*"));
        // Xwayland starts with its first client; this one lets root in and says where it is
        // (one command for sway: it would split the line at a semicolon).
        swaymsg({QStringLiteral("exec"), QStringLiteral("xhost +si:localuser:root >$XDG_RUNTIME_DIR/xhost.log 2>&1 && echo $DISPLAY >$XDG_RUNTIME_DIR/display")});
        const QString displayFile = m_dir + QStringLiteral("/display");
        if (!QTest::qWaitFor([&] { return readFile(displayFile).trimmed().startsWith(u':'); }, 60000)
            || !readFile(m_dir + QStringLiteral("/xhost.log")).contains(QStringLiteral("root"))) {
            *problem = QStringLiteral("Xwayland did not let root in within 60 s: ") + readFile(m_dir + QStringLiteral("/xhost.log"));
            return false;
        }
        m_display = readFile(displayFile).trimmed();
        return true;
    }

    void stop()
    {
        if (m_sway.state() != QProcess::NotRunning) {
            m_sway.terminate();
            if (!m_sway.waitForFinished(10000)) {
                m_sway.kill();
                m_sway.waitForFinished(5000);
            }
        }
        if (!m_dir.isEmpty())
            QDir(m_dir).removeRecursively();
        m_dir.clear();
    }

    // What a client of this desktop needs in its environment.
    void addClientEnvironment(QProcessEnvironment* env) const
    {
        env->insert(QStringLiteral("WAYLAND_DISPLAY"), m_wayland);
        env->insert(QStringLiteral("SWAYSOCK"), m_ipc);
        env->insert(QStringLiteral("DISPLAY"), m_display);
        env->insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env->insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    }
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        addClientEnvironment(&env);
        return env;
    }
    QString waylandDisplay() const { return m_wayland; }
    QString ipcSocket() const { return m_ipc; }
    QString x11Display() const { return m_display; }
    QString swayLog() const { return readFile(m_dir + QStringLiteral("/sway.log")).right(4000); }

    // swaymsg's output; empty when it failed.
    QByteArray swaymsg(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(clientEnvironment());
        p.start(QStringLiteral("swaymsg"), args);
        if (!p.waitForFinished(30000))
            return {};
        return p.readAllStandardOutput();
    }

    // The focused window's app_id (native) or class (X11); empty when nothing has focus.
    QString focusedApp() const
    {
        return focusedIn(QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object());
    }

    // A screenshot of the whole output, by grim.
    bool screenshot(const QString& path) const
    {
        QProcess p;
        p.setProcessEnvironment(clientEnvironment());
        p.start(QStringLiteral("grim"), {path});
        return p.waitForFinished(30000) && p.exitCode() == 0 && QFile::exists(path);
    }

private:
    static QString readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString socketNamed(const QString& pattern) const
    {
        const QStringList found = QDir(m_dir).entryList({pattern}, QDir::System);
        for (const QString& f : found)
            if (!f.endsWith(QLatin1String(".lock")))
                return m_dir + u'/' + f;
        return {};
    }
    static QString focusedIn(const QJsonObject& node)
    {
        if (node.value(QStringLiteral("focused")).toBool()) {
            const QString appId = node.value(QStringLiteral("app_id")).toString();
            if (!appId.isEmpty())
                return appId;
            const QString cls = node.value(QStringLiteral("window_properties")).toObject().value(QStringLiteral("class")).toString();
            return cls.isEmpty() ? node.value(QStringLiteral("name")).toString() : cls;
        }
        for (const char* key : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
                const QString f = focusedIn(child.toObject());
                if (!f.isEmpty())
                    return f;
            }
        return {};
    }

    QProcess m_sway;
    QString m_dir;
    QString m_wayland;
    QString m_ipc;
    QString m_display;
};
