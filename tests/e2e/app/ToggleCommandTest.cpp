// A desktop whose global keys cannot be captured: the user binds a shortcut to
// `TaviMac --toggle`. Two runs of it with speech between them give the result the hotkey
// gives, and a third fills it into the focused field.
#include "fixtures/fakeservice/FakeService.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"

namespace {
// Fifteen characters, which gives the len=15 in the fill log line.
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧");

// Like the hotkey test's script but without the partial polish: the final transcript and done
// follow the client's text message 150 ms apart.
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

class ToggleCommandTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    QString m_speech;

    QString log() const { return m_app.log(); }
    QString target() { return m_target.output(); }
    // The shortcut's process: it hands over the command and leaves.
    void toggle()
    {
        QProcess p;
        p.start(testBinary("src/app/TaviMac"), {"--toggle"});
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

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        QVERIFY(m_svc.start());
        m_svc.setSocketDefault("/stream/ws", answers());
        m_speech = m_home.filePath("speech.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "今天天气很好，我们去公园散步吧。"}), 0);

        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true})")
                                .arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        // This test needs the command channel, so it waits for that readiness line rather than the
        // keyboard tap's.
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("CTL 命令行控制就绪"); }, 60000),
                 "TaviMac did not take commands within 60 s");
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");

        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("active:1"), 30000);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
    }

    void toggleDictatesLikeTheHotkey()
    {
        // The first toggle starts recording, the second stops it, and the third confirms the
        // pending result, mirroring three Right Alt taps.
        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("REC start"), 30000);
        // Exactly one socket must be open before speaking, so the speech goes into this stream.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/ws").size(), 1, 30000);
        speak();
        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("→ 待确认"), 30000);
        // The speech reached the service, as with the hotkey.
        const QList<FakeService::WsSession> sockets = m_svc.sockets("/stream/ws");
        QVERIFY(sockets[0].texts.contains("FINAL"));
        // Over 1.0 s of 16-bit 16 kHz audio means more than 32000 bytes reached the socket.
        QVERIFY(sockets[0].audio().size() / 2.0 / 16000.0 > 1.0);

        toggle();
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("text:" + kPolished), 30000);
        // The third toggle fills without pressing Return, as a single tap does.
        QVERIFY(!target().contains("return:"));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("CONFIRM 填入 len=15")), 30000);
    }
};

QTEST_GUILESS_MAIN(ToggleCommandTest)
#include "ToggleCommandTest.moc"
