// Dictation without the service at all: the scripted recogniser answers the segments the
// real detector cuts, a fake llama-server polishes, the guards decide, and the result lands
// in the target app. When TaviMac quits, its llama-server goes with it.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

// Xlib's KeyCode typedef is renamed only while the X11 headers are included, so it cannot clash
// with any other KeyCode declared in this translation unit.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

#include <csignal>

namespace {
// The key code given to xtestTap; every tap in dictate() uses it, so starting, stopping and
// filling all go through the same right-Alt key.
constexpr int kAltR = 108;

// Listens on port 0 so the OS picks an unused loopback port. The probe closes when it goes out of
// scope, which frees the returned number for the app to bind. If listen fails, serverPort()
// returns 0.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class LocalPolishDictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Built from m_home's path, so m_home must stay declared above it, because members are
    // initialised in declaration order.
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    Display* m_send = nullptr;
    QString m_speech;
    QString m_script;

    QString log() const { return m_app.log(); }
    // Replaces the whole script with a fixed answer. aReplyIsRejected relies on a later rewrite
    // changing what the fake server returns for the next dictation. A QVERIFY failure here returns
    // only from this helper, not from the calling test.
    void answerWith(const QString& content)
    {
        QFile f(m_script);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonObject{{"mode", "fixed"}, {"content", content}}).toJson());
    }
    // Right Alt, speech, right Alt, and a tap to fill: what the target app received.
    void dictate()
    {
        // The counts are taken before the taps, so each wait below looks for one more occurrence
        // than is already logged. The log grows across test functions, so a plain contains() would
        // already be satisfied by the previous dictation.
        const int results = int(log().count("→ 待确认"));
        const int starts = int(log().count("REC start"));
        xtestTap(m_send, kAltR, 60);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("REC start")), starts + 1, 30000);
        QVERIFY(speakIntoMic(m_speech));
        // Gives the tail of the played speech time to reach the recorder before the second tap
        // stops it.
        QTest::qWait(300);
        xtestTap(m_send, kAltR, 60);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("→ 待确认")), results + 1, 60000);
        xtestTap(m_send, kAltR, 60);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_send = XOpenDisplay(nullptr);
        QVERIFY2(m_send, qPrintable("cannot open display " + qEnvironmentVariable("DISPLAY")));

        m_speech = m_home.filePath("speech.wav");
        // -m makes espeak-ng honour the SSML break, so the wav has 1.5 s of silence between the
        // phrases for the detector to cut at.
        QCOMPARE(QProcess::execute("espeak-ng", {"-m", "-v", "cmn", "-s", "140", "-w", m_speech,
                                                 "今天天气很好<break time=\"1500ms\"/>我们去公园散步吧"}), 0);
        const QString lines = m_home.filePath("recognised.txt");
        QFile l(lines);
        QVERIFY(l.open(QIODevice::WriteOnly));
        // One line per recognised segment, taken in order: the first dictation uses lines one and
        // two, and aReplyIsRejected uses lines three and four.
        l.write("今天天气很好\n我们去公园散步吧\n帮我看看这个函数\n为什么报错\n");
        l.close();
        const QString gguf = m_home.filePath("polish.gguf");
        QFile g(gguf);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.write("GGUF");
        g.close();
        m_script = m_home.filePath("llama.json");
        answerWith(QStringLiteral("今天天气很好，我们去公园散步吧。"));

        m_app.setEnv("TAVI_SCRIPTED_RECOGNIZER", lines);
        // The app's local polish server is told to listen on this port; polishedByTheLocalServer
        // checks for the log line announcing it.
        m_app.setEnv("TAVI_POLISH_PORT", QString::number(freePort()));
        m_app.setEnv("FAKELLAMA_SCRIPT", m_script);
        // The fake server records here; theServerEndsWithTheApp reads its pid from this file.
        m_app.setEnv("FAKELLAMA_RECORD", m_home.filePath("llama-record.json"));
        // Signed in, but the service is nowhere: nothing here may need it.
        const QJsonObject defaults{{"baseURL", "https://127.0.0.1:9/app"}, {"token", "e2e-token"}, {"username", "tester"},
                                   {"onboardShown", true}, {"onboardWizardChecked", true}, {"polishModelAutoUpdate", false},
                                   {"tavi_llama_server", testBinary("tests/fixtures/fakellama")}, {"tavi_polish_gguf", gguf}};
        QVERIFY(m_app.start(QJsonDocument(defaults).toJson(), QString()));
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("EscTap 就绪"); }, 60000),
                 "TaviMac did not report its keyboard tap ready within 60 s");
        // Closes the home window so the target app can become the active window that receives the
        // text.
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");
        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("active:1"), 30000);
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
        // m_send is still null if initTestCase stopped before opening the display.
        if (m_send)
            XCloseDisplay(m_send);
    }

    void polishedByTheLocalServer()
    {
        dictate();
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains(QStringLiteral("text:今天天气很好，我们去公园散步吧。")), 30000);
        QVERIFY(log().contains(QStringLiteral("TAVI 端上整理 server 已起 :")));
    }

    // The model answers the user instead of rewriting: the guards keep the transcript.
    void aReplyIsRejected()
    {
        answerWith(QStringLiteral("好的！报错多半是因为变量没有初始化，你可以先检查构造函数里有没有给成员赋值，再看看调用顺序。"));
        dictate();
        // When the guards reject the answer, the raw transcript is filled instead: recognised
        // lines three and four joined by a space.
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains(QStringLiteral("帮我看看这个函数 为什么报错")), 30000);
        QVERIFY(!m_target.output().contains(QStringLiteral("构造函数")));
    }

    // Qt runs the test slots in declaration order, and this one stops the app, so it must stay
    // last. cleanupTestCase calls stop() again afterwards.
    void theServerEndsWithTheApp()
    {
        QFile rec(m_home.filePath("llama-record.json"));
        QVERIFY(rec.open(QIODevice::ReadOnly));
        const qint64 pid = QJsonDocument::fromJson(rec.readAll()).object().value("pid").toInteger();
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only checks that the process exists: a result of 0 means the
        // fake server is alive while the app runs.
        QCOMPARE(::kill(pid_t(pid), 0), 0);
        m_app.stop();
        // Polls until kill() fails, meaning no process with that pid remains, for up to 10 s after
        // the app stops.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(pid), 0) != 0, 10000);
    }
};

QTEST_GUILESS_MAIN(LocalPolishDictationTest)
#include "LocalPolishDictationTest.moc"
