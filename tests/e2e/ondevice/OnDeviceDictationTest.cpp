// A dictation that never streams audio: the right-Alt tap records, the real voice-activity
// detector cuts espeak-ng's speech at its pause, a scripted recogniser answers each segment,
// the fake service polishes the joined text, and the result lands in the target app.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
// The X key code tapped through XTest to start recording, stop it, and fill the result.
constexpr int kAltR = 108;
// Used both as the fake service's final polish answer and as the text the target app must finally
// show.
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧。");
} // namespace

class OnDeviceDictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Serves the HTTPS and WebSocket endpoints the app reaches through baseURL; the test later
    // inspects which sockets and requests it saw.
    FakeService m_svc;
    // Declared after m_home because it is built from m_home's path and members initialise in
    // declaration order.
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    Display* m_send = nullptr;
    QString m_speech;

    QString log() const { return m_app.log(); }
    // The app's data directory under the temporary home; the model package must be written there
    // before the app starts.
    QString supportDir() const { return m_home.path() + "/.local/share/TaviMac"; }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_send = XOpenDisplay(nullptr);
        QVERIFY2(m_send, qPrintable("cannot open display " + qEnvironmentVariable("DISPLAY")));
        QVERIFY(m_svc.start());
        FakeService::WsScript polish;
        // The polish socket answers each text frame with a partial result and then a done message
        // carrying kPolished with reverted false.
        polish.onText = {FakeService::WsAction::json({{"type", "polish_partial"}, {"text", "今天天气很好，"}}),
                         FakeService::WsAction::json({{"type", "done"}, {"polished", kPolished}, {"reverted", false}})};
        m_svc.setSocketDefault("/stream/polish", polish);

        // Two phrases with a clear pause between them: two segments for the detector.
        m_speech = m_home.filePath("speech.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-m", "-v", "cmn", "-s", "140", "-w", m_speech,
                                                 "今天天气很好<break time=\"1500ms\"/>我们去公园散步吧"}), 0);
        const QString script = m_home.filePath("recognised.txt");
        QFile lines(script);
        QVERIFY(lines.open(QIODevice::WriteOnly));
        // Two lines for the two segments the detector cuts, answered in order.
        lines.write("今天天气很好\n我们去公园散步吧\n");
        lines.close();
        m_app.setEnv("TAVI_SCRIPTED_RECOGNIZER", script);

        // A recognition package sealed with the app's key: decrypted at load, then gone from disk.
        QStringList entries;
        for (const char* name : {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx", "tokenizer/vocab.json"}) {
            // Slashes become underscores in the on-disk name, so tokenizer/vocab.json is written
            // as tokenizer_vocab.json in the temporary home.
            const QString file = m_home.filePath(QString(name).replace('/', '_'));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("weights of ") + name);
            // Each entry pairs the name inside the package with the file holding its bytes, for
            // example encoder.int8.onnx=<home>/encoder.int8.onnx.
            entries << QString(name) + "=" + file;
        }
        QVERIFY(QDir().mkpath(supportDir()));
        // Builds the sealed package at supportDir()/tavi-asr.bin from the four entries; the
        // command must exit with 0.
        QCOMPARE(QProcess::execute(testBinary("tests/fixtures/makemodelpackage"),
                                   QStringList{"asr", supportDir() + "/tavi-asr.bin"} + entries), 0);

        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true, "onboardWizardChecked": true})")
                                .arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("EscTap 就绪"); }, 60000),
                 "TaviMac did not report its keyboard tap ready within 60 s");
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");
        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("ready"), 30000);
        // The target must report itself active before any tap, so the final fill lands in it.
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("active:1"), 30000);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void dictationRunsOnTheDevice()
    {
        xtestTap(m_send, kAltR, 60);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("REC start"), 30000);
        // Confirms that the on-device session type was chosen for this recording.
        QVERIFY(log().contains(QStringLiteral("语音会话=端上转写 OnDeviceSession")));
        QVERIFY(speakIntoMic(m_speech));
        QTest::qWait(300);
        xtestTap(m_send, kAltR, 60);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("→ 待确认"), 60000);
        QVERIFY(log().contains(QStringLiteral("端上模型明文已从磁盘清除(只在内存)")));
        QVERIFY(log().contains(QStringLiteral("端上模型(解密+加载) 成功")));
        // No .rt entry may remain in the support directory once the model is loaded, in line with
        // the log line about plaintext cleared from disk.
        QVERIFY(!QFileInfo::exists(supportDir() + "/.rt"));

        // The detector split the speech at its pause; the service saw the joined text, no audio.
        const QList<FakeService::WsSession> polish = m_svc.sockets("/stream/polish");
        // Exactly one polish socket was opened for the whole dictation.
        QCOMPARE(polish.size(), 1);
        QCOMPARE(polish.first().query.queryItemValue("token"), QStringLiteral("e2e-token"));
        // The first text frame carries the two recognised segments joined by one space, which
        // shows the text was joined on the device.
        QCOMPARE(QJsonDocument::fromJson(polish.first().texts.value(0).toUtf8()).object().value("text").toString(),
                 QStringLiteral("今天天气很好 我们去公园散步吧"));
        // No audio path was used: no streaming socket and no upload to /api/transcribe.
        QVERIFY(m_svc.sockets("/stream/ws").isEmpty());
        QVERIFY(m_svc.requests("/api/transcribe").isEmpty());

        // The result is pending at this point; this tap fills it into the target.
        xtestTap(m_send, kAltR, 60);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("text:" + kPolished), 30000);
    }
};

QTEST_GUILESS_MAIN(OnDeviceDictationTest)
#include "OnDeviceDictationTest.moc"
