// Two real TaviMac processes: the second must leave at once with status 0 and the first
// must hear that it was asked to come forward. Runs inside its own D-Bus session.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    QString app() const { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }
    QString logText() const
    {
        QFile f(m_home.path() + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The lock lives in the user's runtime folder, or without one in a folder of ours
    // in the temporary folder.
    QString m_runtime;
    QString lockPath() const
    {
        return m_runtime.isEmpty() ? m_home.path() + QString("/TaviMac-%1/xin.zentel.tavi.singleton.lock").arg(::geteuid())
                                   : m_runtime + "/TaviMac/xin.zentel.tavi.singleton.lock";
    }
    QProcessEnvironment env(bool selftest = false) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", m_home.path());
        e.insert("TMPDIR", m_home.path());
        if (m_runtime.isEmpty())
            e.remove("XDG_RUNTIME_DIR");
        else
            e.insert("XDG_RUNTIME_DIR", m_runtime);
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
        e.remove("TAVI_PLATFORM");
        if (selftest)
            e.insert("TAVI_SELFTEST", "1");
        return e;
    }

private slots:
    void secondLaunchHandsOverAndLeaves_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }
    void secondLaunchHandsOverAndLeaves()
    {
        QFETCH(bool, runtimeFolder);
        m_runtime = runtimeFolder ? m_home.path() + "/run" : QString();
        if (runtimeFolder)
            QVERIFY(QDir().mkpath(m_runtime) && QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const int started = logText().count("APP 启动");
        QProcess first;
        first.setProcessEnvironment(env());
        first.start(app(), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 启动") == started + 1, 15000);
        // Private to this user: nobody else can read it, or take it first.
        QCOMPARE(modeOf(lockPath()), 0600);
        QCOMPARE(modeOf(QFileInfo(lockPath()).absolutePath()), 0700);

        QProcess second;
        second.setProcessEnvironment(env());
        second.start(app(), {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 收到激活请求") == started + 1, 10000);
        // Only the first copy started up.
        QCOMPARE(logText().count("APP 启动"), started + 1);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

    // A relaunch starts the new copy while the old one is still leaving: the new one waits
    // for the lock instead of handing over to a process that is about to be gone.
    void relaunchedCopyWaitsForTheLock()
    {
        m_runtime = m_home.path() + "/run";
        QVERIFY(QDir().mkpath(m_runtime) && QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const int started = logText().count("APP 启动");
        QProcess first;
        first.setProcessEnvironment(env());
        first.start(app(), {});
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 启动") == started + 1, 15000);

        QProcess next;
        next.setProcessEnvironment(env());
        next.start(app(), {"--wait-for-lock"});
        QVERIFY(next.waitForStarted());
        // A plain second launch leaves within a quarter second; this one stays.
        QVERIFY(!next.waitForFinished(2000));
        QCOMPARE(logText().count("APP 启动"), started + 1);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 启动") == started + 2, 15000);
        QVERIFY(logText().contains("APP 重启: 等上一个进程退出用了"));
        QCOMPARE(next.state(), QProcess::Running);
        next.terminate();
        QVERIFY(next.waitForFinished(10000));
    }

    void lockIsFreedWhenTheHolderDies()
    {
        QProcess first;
        first.setProcessEnvironment(env());
        first.start(app(), {});
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 启动") >= 1, 15000);
        first.kill();
        first.waitForFinished();
        const int before = logText().count("APP 启动");

        QProcess next;
        next.setProcessEnvironment(env());
        next.start(app(), {});
        QTRY_VERIFY_WITH_TIMEOUT(logText().count("APP 启动") == before + 1, 15000);
        next.terminate();
        QVERIFY(next.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
