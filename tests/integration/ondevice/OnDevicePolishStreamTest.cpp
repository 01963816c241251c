/*
 * Drives an on-device dictation session against a fake service whose WebSocket at /stream/polish
 * follows a per-test script, then checks both the callbacks the user sees and what the service
 * received. Each case builds a transcriber whose recognizer yields two words, a fake microphone
 * fed a tone WAV without real-time pacing, and a chunking voice detector. It then starts the
 * session, waits for the mic to drain and calls finish. The outcome string joins every event in
 * order, so a row fails on a missing or extra polish partial, a different done, or anything that
 * follows done. initTestCase must run first: it points the home directory, base URL and token at
 * the fake service and writes one-byte files under the app support directory with the two model
 * file names.
 */
#include "engines/OnDeviceSession.h"
#include "engines/OnDeviceTranscriber.h"
#include "engines/ScriptedRecognizer.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePlatform.h"
#include "unit/audio/ToneWav.h"
#include "unit/ondevice/ChunkingDetector.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using WsAction = FakeService::WsAction;
using WsScript = FakeService::WsScript;
Q_DECLARE_METATYPE(WsScript)

namespace {
// Upper bound in milliseconds for the QTRY waits below; it is longer than the 1500 ms first value
// passed to setTimeouts.
constexpr int kWait = 15000;
// Mixes characters that are reserved in a URL query (+ / = & ?), a space and non-ASCII text, so
// the FullyDecoded comparison in answers passes only if the token is encoded and decoded intact.
const QString kToken = QStringLiteral("tok+/=&? 令牌");
} // namespace

// The service's polish stream behind an on-device dictation: whatever the service does,
// the user gets a result, the transcript itself when no polished text comes.
class OnDevicePolishStreamTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    FakeService m_svc;
    QString m_wav;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_dir.filePath("home").toUtf8());
        qunsetenv("TAVI_SCRIPTED_RECOGNIZER");
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", m_svc.baseURL());
        d.setValue("token", kToken);
        const QString support = Platform::get().paths().appSupportDir();
        QDir().mkpath(support);
        for (const char* name : {"/tavi-asr.bin", "/silero_vad.onnx"}) {
            QFile f(support + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        m_wav = m_dir.filePath("tone.wav");
        // The same WAV feeds the fake microphone in every case of this file.
        QVERIFY(writeToneWav(m_wav, 1.0, 16000, 1, 440, 0.3));
    }

    void answers_data()
    {
        QTest::addColumn<WsScript>("script");
        QTest::addColumn<QString>("outcome");
        // Builds a script whose actions run when the service receives a text frame; these rows set
        // only onText, apart from the refused one.
        auto onText = [](QList<WsAction> a) { WsScript s; s.onText = std::move(a); return s; };
        const QJsonObject partial{{"type", "polish_partial"}, {"text", "甲，"}};
        // Outcome format: each partial as polish:<text>, then
        // done:<transcript>|<polished>|<reverted>, all joined by |; here the partial is forwarded
        // and done carries the polished text and the reverted flag.
        QTest::newRow("polished")
            << onText({WsAction::json(partial), WsAction::json({{"type", "done"}, {"polished", "甲，乙。"}, {"reverted", true}})})
            << "polish:甲，|done:甲 乙|甲，乙。|true";
        // A bare done falls back to the transcript 甲 乙 as the polished text, with reverted false.
        QTest::newRow("done without fields")
            << onText({WsAction::json({{"type", "done"}})}) << "done:甲 乙|甲 乙|false";
        // Non-JSON text, a binary frame, an unknown type and a JSON array each pass without an
        // event; only the final done counts.
        QTest::newRow("noise is ignored")
            << onText({WsAction::text("not json"), WsAction::binary("\x01\x02"), WsAction::json({{"type", "later"}}),
                       WsAction::text("[1,2]"), WsAction::json({{"type", "done"}, {"polished", "好"}})})
            << "done:甲 乙|好|false";
        // An auth error still ends in done with the transcript, never in fail.
        QTest::newRow("auth error") << onText({WsAction::json({{"type", "auth_error"}})}) << "done:甲 乙|甲 乙|false";
        // A normal close after a partial keeps the partial event and then falls back to the
        // transcript.
        QTest::newRow("closed before done") << onText({WsAction::json(partial), WsAction::close(1000)}) << "polish:甲，|done:甲 乙|甲 乙|false";
        QTest::newRow("connection cut") << onText({WsAction::drop()}) << "done:甲 乙|甲 乙|false";
        // The 60 s wait outlasts kWait, so this row passes only if the session gives up on the
        // service by itself.
        QTest::newRow("never answers") << onText({WsAction::wait(60000)}) << "done:甲 乙|甲 乙|false";
        WsScript refused;
        // refuse makes the fake reject the WebSocket upgrade; the user still gets the transcript.
        refused.refuse = true;
        QTest::newRow("upgrade refused") << refused << "done:甲 乙|甲 乙|false";
    }
    void answers()
    {
        QFETCH(WsScript, script);
        QFETCH(QString, outcome);
        m_svc.clearRecords();
        m_svc.scriptSocket("/stream/polish", script);

        OnDeviceTranscriber tr;
        // Unpacking only creates the target directory, and the factory returns a recognizer that
        // yields 甲 and 乙, heard as the transcript 甲 乙.
        tr.setUnpacker([](const QString&, const QString& dir, QString*) { return QDir().mkpath(dir); });
        tr.setRecognizerFactory([](const QString&, QString*) { return std::make_unique<ScriptedRecognizer>(QStringList{"甲", "乙"}); });
        FakeAudioInput mic;
        mic.setFile(m_wav);
        // Not real time, so the WAV is delivered without waiting out its duration.
        mic.setRealTime(false);
        OnDeviceSession s([](const VoiceActivityDetector::Config&, QString*) { return std::make_unique<ChunkingDetector>(); }, &tr, &mic);
        s.setTimeouts(1500, 30000);

        QStringList events;
        VoiceSession::Callbacks cb;
        cb.onPolishPartial = [&](const QString& t) { events << "polish:" + t; };
        cb.onDone = [&](const QString& f, const QString& p, bool r) { events << QStringLiteral("done:%1|%2|%3").arg(f, p, r ? "true" : "false"); };
        cb.onFail = [&] { events << "fail"; };
        s.start(cb);
        mic.waitUntilDrained();
        s.finish();
        // Waits until the last event is a done, not just any event, so a partial that arrives
        // first does not end the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last().startsWith("done:"), kWait);
        QTest::qWait(100); // nothing more may follow the end
        QCOMPARE(events.join('|'), outcome);

        // Refused rows stop here; the socket checks below do not apply to them.
        if (script.refuse)
            return;
        // One request, the transcript alone, the token intact.
        const QList<FakeService::WsSession> sockets = m_svc.sockets("/stream/polish");
        QCOMPARE(sockets.size(), 1);
        QCOMPARE(sockets.first().query.queryItemValue("token", QUrl::FullyDecoded), kToken);
        QCOMPARE(sockets.first().query.queryItemValue("code"), QStringLiteral("1"));
        // Polled, since the fake may record the frame after the session has already reported done.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/polish").first().texts.size(), 1, kWait);
        // The single frame is a JSON object that holds only the transcript under text.
        QCOMPARE(QJsonDocument::fromJson(m_svc.sockets("/stream/polish").first().texts.first().toUtf8()).object(),
                 (QJsonObject{{"text", "甲 乙"}}));
    }

    // With the service's polish switched off (local mode) the socket is never opened, even
    // with a token and a service there: the transcript is the result.
    void servicePolishOffStaysOnTheDevice()
    {
        m_svc.clearRecords();
        OnDeviceTranscriber tr;
        tr.setUnpacker([](const QString&, const QString& dir, QString*) { return QDir().mkpath(dir); });
        tr.setRecognizerFactory([](const QString&, QString*) { return std::make_unique<ScriptedRecognizer>(QStringList{"甲", "乙"}); });
        FakeAudioInput mic;
        mic.setFile(m_wav);
        mic.setRealTime(false);
        OnDeviceSession s([](const VoiceActivityDetector::Config&, QString*) { return std::make_unique<ChunkingDetector>(); }, &tr, &mic);
        // Returning false switches off the service polish for this session.
        s.setServicePolishAllowed([] { return false; });
        QStringList events;
        VoiceSession::Callbacks cb;
        cb.onDone = [&](const QString& f, const QString& p, bool r) { events << QStringLiteral("done:%1|%2|%3").arg(f, p, r ? "true" : "false"); };
        cb.onFail = [&] { events << "fail"; };
        s.start(cb);
        mic.waitUntilDrained();
        s.finish();
        // Any event ends the wait, and the comparison then requires exactly one event: done with
        // the transcript.
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), kWait);
        QCOMPARE(events, QStringList{"done:甲 乙|甲 乙|false"});
        QVERIFY(m_svc.sockets("/stream/polish").isEmpty());
    }

    // A cancel while the service is still polishing ends the socket and drops its answer.
    void cancelWhilePolishing()
    {
        m_svc.clearRecords();
        WsScript slow;
        // The 800 ms delay leaves time to cancel after the transcript has reached the service and
        // before done would be sent.
        slow.onText = {WsAction::wait(800), WsAction::json({{"type", "done"}, {"polished", "晚了"}})};
        m_svc.scriptSocket("/stream/polish", slow);
        OnDeviceTranscriber tr;
        tr.setUnpacker([](const QString&, const QString& dir, QString*) { return QDir().mkpath(dir); });
        tr.setRecognizerFactory([](const QString&, QString*) { return std::make_unique<ScriptedRecognizer>(QStringList{"甲"}); });
        FakeAudioInput mic;
        mic.setFile(m_wav);
        mic.setRealTime(false);
        OnDeviceSession s([](const VoiceActivityDetector::Config&, QString*) { return std::make_unique<ChunkingDetector>(); }, &tr, &mic);
        int ends = 0;
        VoiceSession::Callbacks cb;
        cb.onDone = [&](const QString&, const QString&, bool) { ++ends; };
        cb.onFail = [&] { ++ends; };
        s.start(cb);
        mic.waitUntilDrained();
        s.finish();
        // Cancel only after the socket is open and the transcript frame has arrived, so the cancel
        // meets a polish in progress.
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/polish").size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_svc.sockets("/stream/polish").first().texts.size(), 1, kWait);
        s.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(m_svc.sockets("/stream/polish").first().gone, kWait);
        // Waits past the 800 ms delay, so a late done would have had time to reach a callback if
        // it had not been dropped.
        QTest::qWait(1200);
        QCOMPARE(ends, 0);
        // 1001 is the WebSocket going-away close code, expected from the client side on cancel.
        QCOMPARE(m_svc.sockets("/stream/polish").first().closeCode, 1001);
    }
};

QTEST_GUILESS_MAIN(OnDevicePolishStreamTest)
#include "OnDevicePolishStreamTest.moc"
