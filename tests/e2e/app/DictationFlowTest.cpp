// A person at the desktop: TaviMac and a target application under a private X server,
// espeak-ng speaking into the virtual microphone, the service faked. Right Alt starts and
// stops a dictation; a tap fills, a double tap fills and sends, a hold records again.
#include "fixtures/fakeservice/FakeService.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

// Renames Xlib's KeyCode type while its headers are read and drops the macro afterwards, so Xlib's
// typedef cannot collide with any other KeyCode declared in this translation unit.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
// X keycodes of the private server's keymap; the names give Right Alt and Escape, and every key
// sent goes through the separate Display connection m_send.
constexpr int kAltR = 108, kEsc = 9;
const QString kPolished = QStringLiteral("今天天气很好，我们去公园散步吧");

// Script for the fake streaming socket: on open it waits 300 ms and sends one partial; when the
// client sends a text message it answers with the final transcript, a partial polish, then done
// carrying the given polished text, 150 ms apart.
FakeService::WsScript answers(const QString& polished)
{
    using A = FakeService::WsAction;
    FakeService::WsScript s;
    s.onOpen = {A::wait(300), A::json({{"type", "partial"}, {"text", "今天天气"}})};
    s.onText = {
        A::json({{"type", "stt_final"}, {"text", "今天天气很好我们去公园散步吧"}}),
        A::wait(150),
        A::json({{"type", "polish_partial"}, {"text", "今天天气很好，"}}),
        A::wait(150),
        A::json({{"type", "done"}, {"final", "今天天气很好我们去公园散步吧"}, {"polished", polished}, {"reverted", false}}),
    };
    return s;
}
} // namespace

class DictationFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // One fake service for the whole test case, so its recorded sockets and requests build up
    // across test functions unless clearRecords() is called.
    FakeService m_svc;
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    // X connection opened in initTestCase only for synthesizing key events; it stays null if the
    // test is skipped, which cleanupTestCase checks.
    Display* m_send = nullptr;
    QString m_speech;
    double m_speechSecs = 0;

    void key(int keycode, bool press) { xtestKey(m_send, keycode, press); }
    void tap(int keycode) { xtestTap(m_send, keycode, 60); }
    QString log() const { return m_app.log(); }
    QString target() { return m_target.output(); }
    // Plays the espeak-ng WAV into the sink named by TAVI_MIC_SINK and returns only once paplay
    // has exited, so the whole utterance has been heard before the next key.
    void speak()
    {
        QProcess play;
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), m_speech});
        QVERIFY(play.waitForStarted(30000));
        // The event loop keeps turning for the fake service while the speech plays.
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 60000);
    }
    // Right Alt, speech, right Alt: the result waits for confirmation.
    void dictate()
    {
        // Counts are taken before the keys because the log keeps every earlier dictation; waiting
        // for one more of each marker lets dictate() run again in later test functions.
        const int starts = int(log().count("REC start"));
        const int results = int(log().count("→ 待确认"));
        tap(kAltR);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("REC start")), starts + 1, 30000);
        speak();
        tap(kAltR);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("→ 待确认")), results + 1, 30000);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs scripts/e2e-env");
        m_send = XOpenDisplay(nullptr);
        QVERIFY2(m_send, qPrintable("cannot open display " + qEnvironmentVariable("DISPLAY")));
        QVERIFY(m_svc.start());
        // Every /stream/ws connection gets this script unless a test scripts a socket of its own,
        // as networkDropWhileSpeakingKeepsTheWholeUtterance does.
        m_svc.setSocketDefault("/stream/ws", answers(kPolished));

        m_speech = m_home.filePath("speech.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "今天天气很好，我们去公园散步吧。"}), 0);
        // Treats the first 44 bytes as the WAV header and the rest as 2-byte samples at 22050 per
        // second: a 132344-byte file gives 132300 / 2 / 22050 = 3.0 s.
        m_speechSecs = (QFile(m_speech).size() - 44) / 2.0 / 22050.0;
        // A clip this long makes the later duration windows meaningful.
        QVERIFY(m_speechSecs > 1.5);

        // The token is the one later checked in the socket's query, and the username gives the
        // history key taviHistory__tester looked for in the settings file.
        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL": "%1", "token": "e2e-token", "username": "tester", "onboardShown": true})")
                                .arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        // Keys tapped before this readiness line is logged could be missed, so nothing is sent
        // until it appears.
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("EscTap 就绪"); }, 60000),
                 "TaviMac did not report its keyboard tap ready within 60 s");
        // The home window has to go first, or it rather than the target app could hold the
        // keyboard focus.
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");

        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("active:1"), 30000); // it has the keyboard focus
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void tapFillsTheFocusedField()
    {
        // Cleared so the socket list holds only this dictation's connection, which the size check
        // of 1 relies on.
        m_svc.clearRecords();
        dictate();
        QVERIFY(log().contains("STREAM finish → 发FINAL,等定稿+整理"));

        // The speech reached the service as 16 kHz mono 16-bit PCM, about as long as spoken.
        const QList<FakeService::WsSession> sockets = m_svc.sockets("/stream/ws");
        QCOMPARE(sockets.size(), 1);
        QCOMPARE(sockets[0].query.queryItemValue("token"), QStringLiteral("e2e-token"));
        QVERIFY(sockets[0].texts.contains("FINAL"));
        // The socket's audio is 2-byte samples at 16000 per second: 96000 bytes give 3.0 s; it
        // must exceed the clip and may run up to 3 s longer for the time between the taps.
        const double sentSecs = sockets[0].audio().size() / 2.0 / 16000.0;
        QVERIFY2(sentSecs > m_speechSecs && sentSecs < m_speechSecs + 3.0,
                 qPrintable(QString("sent %1 s for %2 s of speech").arg(sentSecs).arg(m_speechSecs)));

        // A single tap while the result waits for confirmation fills it in without Return.
        tap(kAltR);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("text:" + kPolished), 30000);
        QVERIFY(!target().contains("return:"));
        // The polished text has 15 characters, so the fill is logged with len=15.
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("CONFIRM 填入 len=15")), 30000);

        // The outcome is logged locally and then uploaded.
        QTRY_VERIFY_WITH_TIMEOUT(!m_svc.requests("/api/flywheel/ingest").isEmpty(), 30000);
        // Only the last upload's last event is checked, since earlier events or uploads may be in
        // the records too.
        const QJsonArray events = m_svc.requests("/api/flywheel/ingest").last().json().value("events").toArray();
        QVERIFY(!events.isEmpty());
        const QJsonObject filled = events.last().toObject();
        QCOMPARE(filled.value("outcome").toString(), QStringLiteral("filled"));
        QCOMPARE(filled.value("final").toString(), kPolished);
        QFile jsonl(m_home.path() + "/.local/share/TaviMac/feedback/events.jsonl");
        QVERIFY(jsonl.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(jsonl.readAll()).contains("\"outcome\":\"filled\""));

        // And it is in this account's history once the settings are written.
        QTRY_VERIFY_WITH_TIMEOUT([this] {
            QFile d(m_home.path() + "/.config/TaviMac/defaults.json");
            return d.open(QIODevice::ReadOnly) && d.readAll().contains("taviHistory__tester");
        }(), 30000);
    }

    void doubleTapFillsAndSends()
    {
        dictate();
        tap(kAltR);
        // A short gap so the two 60 ms taps make one double tap rather than two separate
        // confirmations.
        QTest::qWait(120);
        tap(kAltR);
        // Test functions run in declaration order, so the field still holds the text filled by
        // tapFillsTheFocusedField; the Return line shows both copies side by side.
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("return:" + kPolished + kPolished), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("CONFIRM 填入并发送 len=15")), 30000);
    }

    // The connection drops a moment into the speech: recording goes on until the user
    // stops, and the whole utterance goes to the batch endpoints, nothing cut off.
    void networkDropWhileSpeakingKeepsTheWholeUtterance()
    {
        m_svc.clearRecords();
        FakeService::WsScript dropping;
        // Replaces the default script for this socket, so no transcript comes back and the stream
        // ends during the speech.
        dropping.dropAfterBinary = 4;
        m_svc.scriptSocket("/stream/ws", dropping);
        tap(kAltR);
        // Speech must not begin before the socket exists, so the drop falls inside the utterance.
        QTRY_VERIFY_WITH_TIMEOUT(log().count("REC start") > 0 && m_svc.sockets("/stream/ws").size() == 1, 20000);
        speak();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("继续录音"), 20000);
        tap(kAltR);
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.requests("/api/transcribe").size(), 1, 30000);
        const QByteArray wav = m_svc.requests("/api/transcribe").first().body;
        QVERIFY(wav.startsWith("RIFF"));
        // Same 44-byte-header and 16 kHz 16-bit reading as above, applied to the WAV sent to
        // /api/transcribe.
        const double wavSecs = (wav.size() - 44) / 2.0 / 16000.0;
        QVERIFY2(wavSecs > m_speechSecs && wavSecs < m_speechSecs + 3.0,
                 qPrintable(QString("fallback got %1 s for %2 s of speech").arg(wavSecs).arg(m_speechSecs)));
        QVERIFY(log().contains("STREAM 失败→批量兜底"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_svc.requests("/api/polish").isEmpty(), 30000);
        // Escape dismisses the batch result instead of leaving it pending, so nothing from this
        // case can reach the field later.
        tap(kEsc);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("ESC 取消 state="), 10000);
    }

    void holdRecordsAgainAndEscapeCancels()
    {
        // Captured before the dictation, so the final comparison catches any text from the
        // re-recording or the cancel.
        const QString before = target();
        dictate();
        key(kAltR, true);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("RE-REC 按住重录"), 30000);
        QTest::qWait(200);
        // Released after 200 ms of holding; the following 600 ms wait gives a wrongly handled
        // release time to show up in the log.
        key(kAltR, false);
        QTest::qWait(600);
        QVERIFY2(!log().contains("ESC 取消 state=recording"), "the release must not end the new recording");
        tap(kEsc);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("ESC 取消 state=recording"), 30000);
        // Leaves time for any late typing or a forwarded Escape to reach the target app before its
        // output is compared.
        QTest::qWait(500);
        QCOMPARE(target(), before); // nothing more was typed, and Esc never reached the field
    }
};

QTEST_GUILESS_MAIN(DictationFlowTest)
#include "DictationFlowTest.moc"
