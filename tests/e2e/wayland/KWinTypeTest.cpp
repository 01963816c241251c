// Plasma Wayland: keys typed through KWin's fake input reach a native GTK window, once
// the desktop entry names the typing executable; an executable it does not name is
// refused, and says so. KWin (a copy without its file capability, which it refuses to
// run with under a plain user), the window and the typer run as the unprivileged test
// user when we are root, since KWin will not run as root and must read the typer's
// /proc entry to find its desktop entry.
#include "platform/KeyEvent.h"
#include "platform/linux/KWinFakeInputEntry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {
const char* kUser = "tavi-e2e";
const QString kSocket = QStringLiteral("wayland-tavi");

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
} // namespace

class KWinTypeTest : public QObject {
    Q_OBJECT
    bool m_root = ::geteuid() == 0;
    uid_t m_uid = ::geteuid();
    gid_t m_gid = ::getegid();
    QString m_work;
    QProcess m_kwin;
    QProcess m_gtk;
    QStringList m_gtkLines;
    QString m_typer;

    QStringList userEnv() const
    {
        return {"HOME=" + m_work + "/home", "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + m_work + "/rt",
                "XDG_DATA_HOME=" + m_work + "/home/.local/share", "XDG_CONFIG_HOME=" + m_work + "/home/.config",
                "XDG_CACHE_HOME=" + m_work + "/home/.cache", "TAVI_HOME=" + m_work + "/home", "LANG=C.UTF-8"};
    }

    // The command as the test user (ourselves when not root), with only the given environment.
    void startAs(QProcess& p, const QStringList& command, const QStringList& extraEnv = {})
    {
        QStringList args;
        QString program = "env";
        if (m_root) {
            program = "setpriv";
            args << QString("--reuid=%1").arg(m_uid) << QString("--regid=%1").arg(m_gid) << "--init-groups" << "env";
        }
        args << "-i" << userEnv() << extraEnv << command;
        p.start(program, args);
    }

    QString gtkText() const
    {
        for (qsizetype i = m_gtkLines.size() - 1; i >= 0; --i)
            if (m_gtkLines[i].startsWith("TEXT "))
                return QJsonDocument::fromJson("[" + m_gtkLines[i].mid(5).toUtf8() + "]").array().at(0).toString();
        return {};
    }

    // kwintyper's STATE line and exit code.
    QPair<QString, int> type(const QString& typer, const QList<int>& keys)
    {
        QProcess p;
        QStringList cmd{typer};
        for (int k : keys)
            cmd << QString::number(k);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startAs(p, cmd, {"WAYLAND_DISPLAY=" + kSocket, "QT_QPA_PLATFORM=offscreen"});
        if (!p.waitForFinished(90000)) {
            p.kill();
            p.waitForFinished(10000);
            return {"did not finish", -1};
        }
        return {QString::fromUtf8(p.readAllStandardOutput()).trimmed(), p.exitCode()};
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("kwin_wayland").isEmpty())
            QSKIP("kwin_wayland is not installed");
        QString base = QDir::tempPath();
        if (m_root) {
            const passwd* pw = ::getpwnam(kUser);
            QVERIFY2(pw, "the unprivileged test user tavi-e2e is missing: run scripts/setup");
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            base = QString::fromLocal8Bit(pw->pw_dir); // the test user's own, reachable by it
        }
        m_work = base + "/kwin-" + QString::number(::getpid());
        QDir(m_work).removeRecursively();
        QVERIFY(QDir().mkpath(m_work + "/rt"));
        QVERIFY(QDir().mkpath(m_work + "/home/.config"));
        QFile::setPermissions(m_work, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_work + "/rt", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A copy drops the file capability, without which KWin runs under a plain user.
        QVERIFY(QFile::copy(QStandardPaths::findExecutable("kwin_wayland"), m_work + "/kwin_wayland"));
        m_typer = qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/kwintyper";
        QVERIFY2(QFile::exists(m_typer), qPrintable(m_typer));

        QVERIFY(chownTree(m_work, m_uid, m_gid));
        m_kwin.setProcessChannelMode(QProcess::MergedChannels);
        m_kwin.setStandardOutputFile(m_work + "/kwin.log");
        startAs(m_kwin, {m_work + "/kwin_wayland", "--virtual", "--socket", kSocket, "--width", "1280", "--height", "720"});
        QVERIFY(m_kwin.waitForStarted(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_work + "/rt/" + kSocket) || m_kwin.state() == QProcess::NotRunning,
                                  "KWin made no socket", 90000);
        QVERIFY2(m_kwin.state() == QProcess::Running, qPrintable("KWin exited; see " + m_work + "/kwin.log"));

        connect(&m_gtk, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_gtk.canReadLine())
                m_gtkLines << QString::fromUtf8(m_gtk.readLine()).trimmed();
        });
        m_gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startAs(m_gtk, {"/usr/bin/python3", qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtkentry/gtk_entry.py"},
                {"WAYLAND_DISPLAY=" + kSocket, "GDK_BACKEND=wayland", "NO_AT_BRIDGE=1"});
        QVERIFY(m_gtk.waitForStarted(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("BACKEND GdkWaylandDisplay"), qPrintable(m_gtkLines.join('\n')), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("FOCUSED"), qPrintable(m_gtkLines.join('\n')), 60000);

        // The entry, as the application writes it on its first start, naming the typer:
        // after KWin started and looked up the entries of another client (the window), as on
        // a user's desktop.
        const QByteArray oldHome = qgetenv("TAVI_HOME");
        qputenv("TAVI_HOME", (m_work + "/home").toUtf8());
        QString error;
        QVERIFY2(KWinFakeInputEntry::install(m_typer, &error), qPrintable(error));
        const QString entry = KWinFakeInputEntry::path();
        QVERIFY(KWinFakeInputEntry::install(m_typer)); // unchanged: left as it is
        qputenv("TAVI_HOME", oldHome);
        QVERIFY2(entry.startsWith(m_work + "/home/.local/share/applications/"), qPrintable(entry));
        QVERIFY(chownTree(m_work, m_uid, m_gid));
    }

    void cleanupTestCase()
    {
        for (QProcess* p : {&m_gtk, &m_kwin}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        if (!m_work.isEmpty() && !QTest::currentTestFailed())
            QDir(m_work).removeRecursively();
    }

    // A typer that stays connected, as the application's synth does. Under a headless
    // KWin the seat has no keyboard until the typer's device appears, and the window
    // takes the keyboard a moment later: "t" is typed until one arrives, then the rest.
    void typesIntoGtk()
    {
        QProcess typer;
        typer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startAs(typer, {m_typer, "--stdin"}, {"WAYLAND_DISPLAY=" + kSocket, "QT_QPA_PLATFORM=offscreen"});
        QVERIFY(typer.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(typer.canReadLine() || typer.state() == QProcess::NotRunning, 60000);
        QCOMPARE(QString::fromUtf8(typer.readLine()).trimmed(), QString("STATE ready"));
        int attempts = 0;
        while (gtkText().isEmpty() && attempts < 12) {
            ++attempts;
            typer.write("17\n"); // t
            (void)QTest::qWaitFor([this] { return !gtkText().isEmpty(); }, 5000);
        }
        QCOMPARE(gtkText(), QString("t"));
        typer.write(QString("%1 %2 34\n").arg(KeyCode::A).arg(KeyCode::V).toUtf8()); // a v i
        QTRY_COMPARE_WITH_TIMEOUT(gtkText(), QString("tavi"), 30000);
        qInfo("the first key arrived after %d attempt(s)", attempts);
        screenshot();
        // Right Alt still down (a double tap): the key waits until it is let go of.
        typer.write("HOLD\n");
        typer.write(QString("%1\n").arg(KeyCode::Z).toUtf8());
        QVERIFY(!QTest::qWaitFor([this] { return gtkText() != "tavi"; }, 700));
        typer.write("LETGO\n");
        QTRY_COMPARE_WITH_TIMEOUT(gtkText(), QString("taviz"), 30000);
        typer.closeWriteChannel();
        QVERIFY(typer.waitForFinished(30000));
        QCOMPARE(typer.exitCode(), 0);
    }

    // The same program under a path no entry names: KWin does not offer the interface.
    void unnamedExecutableRefused()
    {
        QVERIFY(!gtkText().isEmpty());
        const QString other = m_work + "/other-typer";
        QVERIFY(QFile::copy(m_typer, other));
        QVERIFY(chownTree(other, m_uid, m_gid));
        const auto [state, rc] = type(other, {KeyCode::A});
        QCOMPARE(rc, 3);
        QVERIFY2(state.startsWith("STATE refused") && state.contains("X-KDE-Wayland-Interfaces"), qPrintable(state));
        QCOMPARE(gtkText(), QString("taviz"));
    }

private:
    // KWin keeps screenshots to its own D-Bus interface for programs it trusts, and has
    // no wlr-screencopy for grim: tried, and the reason logged when it fails.
    void screenshot()
    {
        if (QStandardPaths::findExecutable("grim").isEmpty()) {
            qInfo("no screenshot: grim is not installed");
            return;
        }
        QProcess grim;
        grim.setProcessChannelMode(QProcess::MergedChannels);
        startAs(grim, {"grim", m_work + "/kwin-typed.png"}, {"WAYLAND_DISPLAY=" + kSocket});
        grim.waitForFinished(30000);
        if (grim.exitCode() == 0 && QFile::exists(m_work + "/kwin-typed.png"))
            qInfo("screenshot: %s", qPrintable(m_work + "/kwin-typed.png"));
        else
            qInfo("no screenshot: grim says %s", qPrintable(QString::fromUtf8(grim.readAll()).trimmed()));
    }
};

QTEST_GUILESS_MAIN(KWinTypeTest)
#include "KWinTypeTest.moc"
