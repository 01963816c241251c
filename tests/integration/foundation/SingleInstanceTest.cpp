// Two real TaviMac processes: the second must leave at once with status 0 and the first
// must hear that it was asked to come forward. Runs inside its own D-Bus session.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

class SingleInstanceTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    QString app() const { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }
    QString logText() const
    {
        QFile f(m_home.path() + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QProcessEnvironment env(bool selftest = false) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", m_home.path());
        e.insert("TMPDIR", m_home.path());
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
        e.remove("TAVI_PLATFORM");
        if (selftest)
            e.insert("TAVI_SELFTEST", "1");
        return e;
    }

private slots:
    void secondLaunchHandsOverAndLeaves()
    {
        QProcess first;
        first.setProcessEnvironment(env());
        first.start(app(), {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("APP 启动"), 15000);
        QVERIFY(QFile::exists(m_home.path() + "/xin.zentel.tavi.singleton.lock"));

        QProcess second;
        second.setProcessEnvironment(env());
        second.start(app(), {});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("APP 收到激活请求"), 10000);
        // Only the first copy started up.
        QCOMPARE(logText().count("APP 启动"), 1);

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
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
