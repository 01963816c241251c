// Local mode with no account and no service anywhere: the right-Alt tap records, the real
// voice-activity detector cuts the speech, a scripted recogniser answers each segment, no
// polisher is installed, a correction pair kept in the settings file fixes the transcript,
// and the result lands in the target app under the history of "本机".
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

// Xlib's KeyCode is renamed only while its headers are read, so it cannot clash with another
// KeyCode declaration.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
// Raw X keycode tapped as the dictation hotkey.
constexpr int kAltR = 108;
} // namespace

// Runs one TaviMac in local mode against a target app. The first test dictates into the target
// app; the second stops the app and then inspects the history it left on disk.
class LocalModeDictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Members initialise in declaration order, so m_home already exists when its path is handed to
    // the process wrapper.
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    Display* m_send = nullptr;
    QString m_speech;

    // Returns the whole log each time, so contains() also matches lines logged before the call.
    QString log() const { return m_app.log(); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_send = XOpenDisplay(nullptr);
        QVERIFY2(m_send, qPrintable("cannot open display " + qEnvironmentVariable("DISPLAY")));

        m_speech = m_home.filePath("speech.wav");
        // -m makes espeak-ng read the text as SSML, and the 1500 ms break splits the speech so the
        // voice-activity detector should cut two segments.
        QCOMPARE(QProcess::execute("espeak-ng", {"-m", "-v", "cmn", "-s", "140", "-w", m_speech,
                                                 "今天天气很好<break time=\"1500ms\"/>我们去公园散步吧"}), 0);
        const QString lines = m_home.filePath("recognised.txt");
        QFile l(lines);
        QVERIFY(l.open(QIODevice::WriteOnly));
        // One scripted answer per segment; the second contains 公圆, which the localVocab pair 公圆→公园
        // must correct.
        l.write("今天天气很好\n我们去公圆散步吧\n");
        l.close();
        m_app.setEnv("TAVI_SCRIPTED_RECOGNIZER", lines);
        // No account, and nothing listening where the service would be.
        const QJsonObject defaults{{"baseURL", "https://127.0.0.1:9/app"}, {"localMode", true},
                                   {"onboardShown", true}, {"onboardWizardChecked", true}, {"polishModelAutoUpdate", false},
                                   {"tavi_llama_server", m_home.filePath("no-llama-server")},
                                   {"localVocab", QJsonArray{"公圆→公园"}}};
        // The llama server path names a file that was never created in the temporary home, and the
        // baseURL port has nothing listening.
        QVERIFY(m_app.start(QJsonDocument(defaults).toJson(), QString()));
        // Input is sent only after the keyboard tap reports ready; earlier taps could be lost.
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("EscTap 就绪"); }, 60000),
                 "TaviMac did not report its keyboard tap ready within 60 s");
        // The home window is closed so the target app can take focus and report active:1.
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");
        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("active:1"), 30000);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void dictationStaysOnThisMachine()
    {
        // First tap starts recording, the second stops it, the third confirms the pending result
        // into the target app.
        xtestTap(m_send, kAltR, 60);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("REC start"), 30000);
        QVERIFY(log().contains(QStringLiteral("语音会话=端上转写 OnDeviceSession")));
        QVERIFY(speakIntoMic(m_speech));
        QTest::qWait(300);
        xtestTap(m_send, kAltR, 60);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("→ 待确认"), 60000);
        xtestTap(m_send, kAltR, 60);
        // Expected: "今天天气很好" + " " + corrected "我们去公园散步吧", the two segments joined by one space.
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains(QStringLiteral("text:今天天气很好 我们去公园散步吧")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("FLYWHEEL 本机模式,不上传")), 30000);
        QVERIFY(!log().contains(QStringLiteral("FLYWHEEL 上传")));
        QVERIFY(!log().contains(QStringLiteral("批量兜底")));
    }

    // The history is the machine's own, kept when the app quits.
    void historyBelongsToThisMachine()
    {
        // The app is stopped first, so whatever it writes on quit is on disk before the config
        // files are read.
        m_app.stop();
        QFile settings(m_home.path() + "/.config/TaviMac/defaults.json");
        const QString dir = m_home.path() + "/.config/TaviMac";
        QString text;
        // Every file in the config directory is concatenated, so the history key is found
        // whichever of those files holds it.
        for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files)) {
            QFile file(f.filePath());
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        QVERIFY2(text.contains(QStringLiteral("taviHistory__本机")), qPrintable(text.left(2000)));
        QVERIFY(!text.contains(QStringLiteral("taviHistory___anon")));
    }
};

QTEST_GUILESS_MAIN(LocalModeDictationTest)
#include "LocalModeDictationTest.moc"
