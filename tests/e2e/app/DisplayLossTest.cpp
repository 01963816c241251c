// TaviMac losing its X server (the session ends, or the server dies): the process must
// end, without hanging on the way out, and the next launch must get the instance lock.
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2e/support/PrivateXServer.h"
#include "e2e/support/TaviMacProcess.h"

namespace {
const QByteArray kDefaults = R"({"onboardShown":true,"onboardWizardChecked":true,"baseURL":"https://127.0.0.1:9"})";

bool lockIsFree(const QString& path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}
} // namespace

class DisplayLossTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the e2e desktop (run under scripts/e2e-env)");
    }

    void exitsWhenItsDisplayGoes_data()
    {
        QTest::addColumn<int>("serverSignal");
        QTest::addColumn<bool>("alsoTerminated");
        QTest::newRow("server killed") << int(SIGKILL) << false;
        QTest::newRow("session ends") << int(SIGTERM) << false;
        QTest::newRow("session ends while the app is told to quit") << int(SIGTERM) << true;
        QTest::newRow("server killed while the app is told to quit") << int(SIGKILL) << true;
    }
    void exitsWhenItsDisplayGoes()
    {
        QFETCH(int, serverSignal);
        QFETCH(bool, alsoTerminated);
        QTemporaryDir home;
        QVERIFY(home.isValid());

        PrivateXServer x;
        QVERIFY(x.start());
        TaviMacProcess app(home.path());
        app.setEnv("DISPLAY", x.display());
        QVERIFY(app.start(kDefaults, {}));
        // Running in full: the keyboard threads hold connections of their own by now.
        QTRY_VERIFY_WITH_TIMEOUT(app.log().contains("EscTap 就绪"), 30000);

        if (alsoTerminated)
            ::kill(pid_t(app.process().processId()), SIGTERM);
        x.end(serverSignal);
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.process().state() == QProcess::NotRunning, 10000);
        qInfo("gone %lld ms after its display", since.elapsed());
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit); // no crash on the way out
        if (!alsoTerminated)
            QVERIFY2(app.log().contains("DIAG X 连接已断开,退出"), qPrintable(app.log()));

        // The lock went with it, and a new launch takes it and runs.
        QVERIFY(lockIsFree(app.tempDir() + "/xin.zentel.tavi.singleton.lock"));
        PrivateXServer x2;
        QVERIFY(x2.start());
        TaviMacProcess again(home.path());
        again.setEnv("DISPLAY", x2.display());
        QVERIFY(again.start(kDefaults, {}));
        QTRY_COMPARE_WITH_TIMEOUT(int(again.log().count("EscTap 就绪")), 2, 30000);
        QCOMPARE(again.process().state(), QProcess::Running);
        again.stop();
        QCOMPARE(again.process().exitStatus(), QProcess::NormalExit);
    }
};

QTEST_GUILESS_MAIN(DisplayLossTest)
#include "DisplayLossTest.moc"
