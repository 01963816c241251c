// Runs under scripts/e2e-env: `TaviMac --qa-test targetapp` tests the target app fixture over
// the real accessibility bus. With a planted fault (a button that crashes the app, or closes
// its window) it exits 1 with a report that names it; once the fault is gone it exits 0 and
// reports it fixed.
#include "e2e/support/AccessTree.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// Each row runs TaviMac's headless QA twice in one temporary home: first against the target app
// with a planted fault, then against a clean target app, so the second run's report can refer to
// the fault the first one found.
class HeadlessQaTest : public QObject {
    Q_OBJECT
    QString m_home;

    // The target app, up and readable through the accessibility bus.
    bool startTarget(QProcess& target, const QStringList& args)
    {
        // Both the fixture and TaviMac are resolved through testBinary(); the fixture takes its
        // fault from the --plant argument.
        target.start(testBinary("tests/fixtures/targetapp"), args);
        if (!target.waitForStarted(30000))
            return false;
        // Polls every 200 ms for up to 60 s, because the app shows up on the accessibility bus
        // some time after the process starts.
        for (QDeadlineTimer until(60000); !until.hasExpired(); QThread::msleep(200)) {
            const QJsonObject apps = elemscan({"apps"});
            bool listed = false;
            for (const QJsonValue& a : apps.value("apps").toArray())
                listed = listed || a.toObject().value("bundleId").toString() == "targetapp";
            const QJsonObject tree = elemscan({"tree", "--pid", QString::number(target.processId())});
            // Being listed is not enough: the tree for the app's pid must also have nodes, or the
            // QA run could find nothing to press.
            if (listed && tree.value("nodeCount").toInt() > 0)
                return true;
        }
        return false;
    }
    struct Outcome {
        int code = -1;
        QString out;
        QString err;
    };
    Outcome headless()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVI_HOME", m_home);
        // Both variables are taken out of the inherited environment, so the child TaviMac cannot
        // pick them up from the test's own environment.
        env.remove("TAVI_RESOURCES");
        env.remove("TAVI_ELEMSCAN");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(testBinary("src/app/TaviMac"), {"--qa-test", "targetapp"});
        Outcome o;
        // After 240 s the child is killed and the Outcome keeps code -1 with empty output, which
        // every check on code then reports.
        if (!p.waitForFinished(240000)) {
            p.kill();
            p.waitForFinished(5000);
            return o;
        }
        // A crash gives -2, kept apart from every real exit code.
        o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        return o;
    }
    QString report() const
    {
        // Read from the home of the current row, so each row sees only reports written by its own
        // runs.
        QFile f(m_home + "/.config/auto-iterate/uitest/UI体检报告.md");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void plantedFaultIsReportedThenFixed_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("fault");
        QTest::newRow("crash") << "crash" << QStringLiteral("点「Break」后 App 闪退了");
        QTest::newRow("window closed") << "close" << QStringLiteral("点「Break」后窗口「Tavi Target」不见了");
    }
    void plantedFaultIsReportedThenFixed()
    {
        QFETCH(QString, plant);
        QFETCH(QString, fault);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Set before the two runs, since headless() and report() both take the home from this
        // member.
        m_home = home.path();
        {
            QProcess target;
            QVERIFY2(startTarget(target, {"--plant", plant}), "the target app did not come up");
            const Outcome o = headless();
            target.kill();
            target.waitForFinished(5000);
            QVERIFY2(o.code == 1, qPrintable(QString("exit %1\n%2\n%3").arg(o.code).arg(o.out, o.err)));
            QVERIFY2(o.out.contains("\"kind\": \"qa_item\"") && o.out.contains(fault), qPrintable(o.out));
            QVERIFY(o.out.contains("体检报告:" + m_home + "/.config/auto-iterate/uitest/UI体检报告.md"));
            QVERIFY(o.err.contains("▶ 对「targetapp」跑 mac UI 体检"));
            const QString text = report();
            QVERIFY2(text.contains(fault), qPrintable(text));
            // The field was filled and "Press" pressed before "Break" was.
            QVERIFY2(text.contains("点了 2/2 个按钮,填了 1/1 个输入框"), qPrintable(text));
        }
        {
            QProcess target;
            QVERIFY2(startTarget(target, {}), "the target app did not come up");
            const Outcome o = headless();
            // The driver only found the app; it leaves it running.
            QCOMPARE(target.state(), QProcess::Running);
            target.kill();
            target.waitForFinished(5000);
            QVERIFY2(o.code == 0, qPrintable(QString("exit %1\n%2\n%3").arg(o.code).arg(o.out, o.err)));
            QVERIFY2(o.out.contains("\"status\": \"fixed\""), qPrintable(o.out));
            const QString text = report();
            QVERIFY2(text.contains("修好了") && text.contains(fault), qPrintable(text));
            // Without the plant one button is counted, against two in the first run.
            QVERIFY2(text.contains("点了 1/1 个按钮,填了 1/1 个输入框"), qPrintable(text));
        }
    }
};

QTEST_GUILESS_MAIN(HeadlessQaTest)
#include "HeadlessQaTest.moc"
