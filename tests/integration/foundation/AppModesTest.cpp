// The modes chosen at the process entry, run as real processes.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class AppModesTest : public QObject {
    Q_OBJECT

    static QString app() { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }
    static QProcessEnvironment env(const QString& home)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", home);
        e.insert("TMPDIR", home);
        // The instance lock lives in the runtime folder: never the one of the user's own copy.
        e.remove("XDG_RUNTIME_DIR");
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
        e.remove("TAVI_PLATFORM");
        e.remove("TAVI_SELFTEST");
        return e;
    }
    static QString logOf(const QString& home)
    {
        QFile f(home + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void selfTestPassesAlongsideARunningCopy()
    {
        QTemporaryDir home;
        QProcess first;
        first.setProcessEnvironment(env(home.path()));
        first.start(app(), {});
        QTRY_VERIFY_WITH_TIMEOUT(logOf(home.path()).contains("APP 启动"), 15000);

        QProcessEnvironment e = env(home.path());
        e.insert("TAVI_SELFTEST", "1");
        QProcess self;
        self.setProcessEnvironment(e);
        self.start(app(), {});
        QVERIFY(self.waitForFinished(30000));
        QCOMPARE(self.exitCode(), 0);
        const QString log = logOf(home.path());
        QVERIFY2(log.contains("===== SELFTEST 完成 6/6 通过 ====="), qPrintable(log));
        QCOMPARE(log.count("✅PASS"), 6);
        // Made-up results stay out of the correction log.
        QVERIFY(!QFile::exists(home.path() + "/.local/share/TaviMac/feedback/events.jsonl"));
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0); // an orderly quit, exit steps included
    }
};

QTEST_GUILESS_MAIN(AppModesTest)
#include "AppModesTest.moc"
