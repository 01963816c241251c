/*
 * Exercises StreamSession against the fake service's WebSocket endpoint at /stream/ws. Audio comes
 * either from the fake platform microphone, which plays a WAV clip written into a temporary
 * directory, or from ScriptedAudioInput, which hands over all its chunks synchronously inside
 * start(). Events records every callback as a string, so a test can compare the whole ordered
 * sequence, and it marks any callback made off the main thread. Each test starts a session, then
 * calls finish() or cancel() and waits for a "done:" or "fail" event. It then checks the
 * callbacks, socket frames, close codes, log lines and the buffered WAV.
 */
#include "ScriptedAudioInput.h"
#include "core/Dispatch.h"
#include "engines/StreamSession.h"
#include "engines/WavWriter.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QFile>
#include <QRegularExpression>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using WsAction = FakeService::WsAction;
using WsScript = FakeService::WsScript;
// Registered so that socket scripts and scripted chunks can be columns of the data tables.
Q_DECLARE_METATYPE(WsScript)
Q_DECLARE_METATYPE(ScriptedAudioInput::Chunk)

namespace {
// Upper bound in milliseconds for every QTRY wait in this file.
constexpr int kWait = 10000;
// The token holds '+', '/', '=', '&', '?', a space and non-ASCII text, all of which need escaping
// in a query; audioArrivesInOrderFromTheFirstBuffer checks that the server decodes it back
// unchanged.
const QString kToken = QStringLiteral("tok+/=&? 令牌");

// What the session told its caller, in order, and whether it did so on the main thread.
struct Events {
    QStringList list;

    // The returned callbacks capture this Events object, so it must stay alive for as long as the
    // session can call them; every test keeps it on the stack beside the session.
    VoiceSession::Callbacks callbacks()
    {
        // The suffix is added only off the main thread, so an expected list without it also proves
        // that every callback came on the main thread.
        auto add = [this](QString s) {
            if (!isMainThread())
                s += " (off the main thread)";
            list << s;
        };
        // Texts longer than 40 characters are recorded only by their length. For example, a
        // 100000-character partial becomes "polish:<100000 chars>".
        auto shown = [](const QString& t) { return t.size() > 40 ? QStringLiteral("<%1 chars>").arg(t.size()) : t; };
        VoiceSession::Callbacks cb;
        cb.onPartial = [=](const QString& t) { add("partial:" + shown(t)); };
        cb.onSttFinal = [=](const QString& t) { add("stt:" + shown(t)); };
        cb.onPolishPartial = [=](const QString& t) { add("polish:" + shown(t)); };
        cb.onDone = [=](const QString& f, const QString& p, bool r) { add(QStringLiteral("done:%1|%2|%3").arg(f, p, r ? "true" : "false")); };
        cb.onFail = [=] { add("fail"); };
        return cb;
    }
    // The utterance counts as ended once "fail" or any "done:" event has been recorded; most tests
    // wait on this before they compare.
    bool ended() const
    {
        return std::any_of(list.begin(), list.end(), [](const QString& s) { return s == "fail" || s.startsWith("done:"); });
    }
};

QJsonObject msg(const char* type, const QString& text) { return {{"type", type}, {"text", text}}; }
// The "reverted" key is added only when a value is passed, so a row can test a done message that
// lacks it.
QJsonObject done(const QString& f, const QString& p, QJsonValue reverted = QJsonValue::Undefined)
{
    QJsonObject o{{"type", "done"}, {"final", f}, {"polished", p}};
    if (!reverted.isUndefined())
        o.insert("reverted", reverted);
    return o;
}

// Packs samples little-endian, two bytes each, which is the layout compared against the binary
// frames the server received.
QByteArray pcmOf(const std::vector<qint16>& s)
{
    QByteArray out(qsizetype(s.size()) * 2, Qt::Uninitialized);
    for (size_t i = 0; i < s.size(); ++i)
        qToLittleEndian(s[i], out.data() + 2 * i);
    return out;
}

// A clip whose every sample differs from its neighbours, so reordering or loss shows.
std::vector<qint16> clip(int rate, int channels, double seconds)
{
    const int frames = int(rate * seconds);
    std::vector<qint16> s(size_t(frames) * size_t(channels));
    // The fixed seed makes every run produce the same clip. The generator steps once per sample
    // and channel, so neighbouring samples, including the two channels of one frame, all differ.
    quint32 x = 12345;
    for (int i = 0; i < frames; ++i) {
        const double tone = 0.4 * std::sin(2.0 * M_PI * 300.0 * i / rate);
        for (int c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            // Noise comes from the upper 16 bits and lies within about ±1000/32768. It is added to
            // a 300 Hz tone at 0.4 of full scale, so the sum stays under 0.44 and the scaled value
            // fits in qint16.
            const double noise = (int(x >> 16) % 2000 - 1000) / 32768.0;
            s[size_t(i) * size_t(channels) + size_t(c)] = qint16(std::lround((tone + noise) * 32767.0));
        }
    }
    return s;
}

// Builds a square wave that changes sign every 8 frames and is written only into signalChannel;
// every other channel stays zero. Frames 0–7 get -amplitude and frames 8–15 get +amplitude.
ScriptedAudioInput::Chunk square(int frames, float amplitude, int channels = 1, int signalChannel = 0)
{
    ScriptedAudioInput::Chunk c;
    c.channels = channels;
    c.samples.assign(size_t(frames) * size_t(channels), 0.0f);
    for (int i = 0; i < frames; ++i)
        c.samples[size_t(i) * size_t(channels) + size_t(signalChannel)] = (i / 8) % 2 ? amplitude : -amplitude;
    return c;
}
} // namespace

class StreamSessionTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    FakeService m_svc;
    QString m_clip;

    // This is the fake platform microphone, which sessions constructed without an input use.
    FakeAudioInput& mic() { return FakePlatform::installed().audioInput(); }
    // Returns the file path, or an empty string if the file cannot be opened. When pcm is given it
    // receives the raw samples without the WAV header, for comparison with what the server
    // received.
    QString writeClip(const QString& name, int rate, int channels, double seconds, QByteArray* pcm = nullptr)
    {
        const QByteArray data = pcmOf(clip(rate, channels, seconds));
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(WavWriter::wrap(data, quint32(rate), quint16(channels)));
        if (pcm)
            *pcm = data;
        return path;
    }
    // Records of every socket opened on the stream path, in the order they were opened.
    QList<FakeService::WsSession> sockets() const { return m_svc.sockets("/stream/ws"); }
    // value(i) yields an empty record when socket i does not exist, so the result is false rather
    // than an out-of-range access.
    bool serverGotFinal(int i = 0) const { return sockets().value(i).texts.contains("FINAL"); }

private slots:
    void initTestCase()
    {
        // TAVI_HOME is set before the fake platform is installed. The service URL and the token
        // are set once here and kept by every test; supervisionBounds restores the URL after
        // changing it.
        qputenv("TAVI_HOME", m_dir.filePath("home").toUtf8());
        FakePlatform::installFresh();
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        Platform::get().defaults().setValue("baseURL", m_svc.baseURL());
        Platform::get().defaults().setValue("token", kToken);
        m_clip = writeClip("speech.wav", 16000, 1, 0.5);
        QVERIFY(!m_clip.isEmpty());
    }

    void init()
    {
        m_svc.clearRecords();
        FakePlatform::installed().systemLog().reset();
        mic().setFile(m_clip);
        mic().setRealTime(false);
    }

    // Every captured buffer becomes one binary message, in capture order, including all
    // the audio captured while the socket was still opening; the token arrives intact and
    // nothing but "FINAL" is ever sent as text.
    void audioArrivesInOrderFromTheFirstBuffer_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("16 kHz mono") << 16000 << 1;
        QTest::newRow("48 kHz stereo") << 48000 << 2;
        QTest::newRow("44.1 kHz mono") << 44100 << 1;
    }
    void audioArrivesInOrderFromTheFirstBuffer()
    {
        // Rows cover a rate and channel count that need no conversion and two that do.
        QFETCH(int, rate);
        QFETCH(int, channels);
        const double seconds = 1.5;
        QByteArray source;
        mic().setFile(writeClip(QStringLiteral("clip-%1-%2.wav").arg(rate).arg(channels), rate, channels, seconds, &source));
        StreamSession session;
        Events ev;
        session.start(ev.callbacks());
        // This thread serves the fake service, so the handshake cannot finish before the
        // whole clip has been captured.
        mic().waitUntilDrained();
        // Either no socket exists yet or it carries no audio; so every frame checked later was
        // buffered during the handshake and sent afterwards.
        QVERIFY(sockets().isEmpty() || sockets().first().binaryFrames.isEmpty());
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        QCOMPARE(ev.list, QStringList({"stt:你好世界", "polish:你好", "done:你好世界|你好,世界。|false"}));

        const FakeService::WsSession s = sockets().value(0);
        QCOMPARE(s.path, QString("/stream/ws"));
        QCOMPARE(s.query.queryItemValue("token", QUrl::FullyDecoded), kToken);
        QCOMPARE(s.texts, QStringList({"FINAL"}));
        const QByteArray sent = s.audio();
        const std::optional<QByteArray> wav = session.bufferedWav();
        QVERIFY(wav);
        // The buffered WAV's payload after its header must equal exactly the bytes the server
        // received.
        QCOMPARE(wav->mid(WavWriter::kHeaderBytes), sent);

        // The bound is counted at 16 kHz mono: 1.5 s is 24000 samples, and at least 23936 must
        // arrive whatever the capture format.
        const qsizetype clipSamples = qsizetype(seconds * 16000);
        QVERIFY(sent.size() / 2 >= clipSamples - 64);
        // A 16 kHz mono source is sent as-is. The sent audio starts with the source, any extra
        // bytes are zero, and the first five frames are consecutive 4096-byte slices, that is 2048
        // samples each.
        if (rate == 16000 && channels == 1) {
            QCOMPARE(sent.left(source.size()), source);
            QVERIFY(sent.mid(source.size()).count('\0') == sent.size() - source.size());
            for (int i = 0; i < 5; ++i)
                QCOMPARE(s.binaryFrames.value(i), source.mid(i * 4096, 4096));
        }
    }

    // The server's answers reach the caller as the protocol says; whatever else it sends
    // is ignored or ends the utterance with onFail, once.
    void serverAnswers_data()
    {
        // Each row holds a socket script, the expected event list, and a log fragment that must
        // match exactly one log line; an empty fragment skips that check.
        QTest::addColumn<WsScript>("script");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("logLine");

        WsScript s;
        // onOpen messages go out when the socket opens. onText ones answer the client's text
        // message, which is only ever "FINAL".
        s.onOpen = {WsAction::json(msg("partial", "今")), WsAction::json(msg("partial", "今天"))};
        s.onText = {WsAction::json(msg("stt_final", "今天天气")), WsAction::json(msg("polish_partial", "今天")),
                    WsAction::json(msg("polish_partial", "今天天气。")), WsAction::json(done("今天天气", "今天天气。", true))};
        QTest::newRow("partials, final, polish, done")
            << s << QStringList{"partial:今", "partial:今天", "stt:今天天气", "polish:今天", "polish:今天天气。", "done:今天天气|今天天气。|true"} << "";

        s = {};
        s.onText = {WsAction::json(done("f", "p"))};
        QTest::newRow("done without reverted") << s << QStringList{"done:f|p|false"} << "";

        s = {};
        // Here "final" is a number, "polished" is missing and "reverted" is a string; all of them
        // read as empty or false, giving "done:||false".
        s.onText = {WsAction::json({{"type", "done"}, {"final", 3}, {"reverted", "true"}})};
        QTest::newRow("done with wrong types") << s << QStringList{"done:||false"} << "";

        s = {};
        // A missing text, a numeric text or a null text each give an empty string, not a dropped
        // event.
        s.onOpen = {WsAction::json({{"type", "partial"}}), WsAction::json({{"type", "partial"}, {"text", 42}})};
        s.onText = {WsAction::json({{"type", "stt_final"}, {"text", QJsonValue::Null}}), WsAction::json(done("", ""))};
        QTest::newRow("partial without text") << s << QStringList{"partial:", "partial:", "stt:", "done:||false"} << "";

        s = {};
        // Only the stt_final and done messages pass. Broken JSON, non-objects, a numeric or
        // missing type, unknown or differently cased types and binary frames are all ignored. All
        // of them together must leave exactly one matching log line.
        s.onText = {WsAction::text("{not json"), WsAction::text("[1,2]"), WsAction::text("\"done\""), WsAction::text(""),
                    WsAction::json({{"type", 5}}), WsAction::json({{"kind", "done"}}), WsAction::json(msg("weird", "x")),
                    WsAction::json(msg("DONE", "x")), WsAction::binary(QByteArray("\x00\xff", 2)),
                    WsAction::json(msg("stt_final", "好")), WsAction::json(done("好", "好。", false))};
        QTest::newRow("malformed, unknown and binary messages")
            << s << QStringList{"stt:好", "done:好|好。|false"} << "TAVI STREAM 忽略服务器消息";

        s = {};
        // After the first done, nothing more reaches the caller: not the second done, not the late
        // partial, and not the 1011 close.
        s.onText = {WsAction::json(done("a", "A")), WsAction::json(done("b", "B")), WsAction::json(msg("partial", "late")),
                    WsAction::wait(100), WsAction::close(1011)};
        QTest::newRow("nothing read after done") << s << QStringList{"done:a|A|false"} << "";

        s = {};
        s.onText = {WsAction::json(msg("stt_final", "半")), WsAction::close(1011)};
        // A close or a dropped connection before done gives exactly one "fail" after the events
        // already delivered.
        QTest::newRow("closed before done") << s << QStringList{"stt:半", "fail"} << "TAVI STREAM ";

        s = {};
        s.onText = {WsAction::json(msg("stt_final", "半")), WsAction::wait(100), WsAction::drop()};
        QTest::newRow("connection cut before done") << s << QStringList{"stt:半", "fail"} << "TAVI STREAM ";

        s = {};
        s.refuse = true;
        QTest::newRow("upgrade refused") << s << QStringList{"fail"} << "TAVI STREAM ";

        s = {};
        // This payload is kMaxMessageBytes characters before its JSON wrapping. The session fails
        // on it, and the done that follows is never reported.
        s.onText = {WsAction::json(msg("polish_partial", QString(StreamSession::kMaxMessageBytes, 'x'))), WsAction::json(done("a", "A"))};
        QTest::newRow("oversized message") << s << QStringList{"fail"} << "TAVI STREAM ";

        s = {};
        // This message is 100000 CJK characters, 300000 bytes in UTF-8. It must still be delivered
        // and is recorded only by its length.
        const QString longText(100000, QChar(0x597D));
        s.onText = {WsAction::json(msg("polish_partial", longText)), WsAction::json(done("a", "A"))};
        QTest::newRow("long but sane message") << s << QStringList{"polish:<100000 chars>", "done:a|A|false"} << "";
    }
    void serverAnswers()
    {
        QFETCH(WsScript, script);
        QFETCH(QStringList, events);
        QFETCH(QString, logLine);
        m_svc.scriptSocket("/stream/ws", script);
        StreamSession session;
        Events ev;
        session.start(ev.callbacks());
        // Waiting for the socket to open first means that "FINAL" is sent over an open connection.
        QTRY_VERIFY_WITH_TIMEOUT(!sockets().isEmpty(), kWait);
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        QTest::qWait(300); // anything late would show up now
        QCOMPARE(ev.list, events);
        // Once the utterance has ended, the session must have stopped the microphone.
        QVERIFY(!mic().isRunning());
        if (!logLine.isEmpty()) {
            const QStringList lines = FakePlatform::installed().systemLog().lines().filter(logLine);
            QCOMPARE(lines.size(), 1);
        }
        // Cancelling after the end must not add any event; the comparison above has already been
        // made.
        session.cancel();
    }

    // A broken socket while the user is still speaking: the microphone keeps going, no
    // failure is reported until the user stops, and then the whole utterance (not only
    // what was captured before the break) is there for the batch fallback.
    void brokenSocketWhileRecording()
    {
        const double seconds = 2.0;
        mic().setFile(writeClip("long.wav", 16000, 1, seconds));
        // Real-time pacing keeps the 2 s clip playing well past the point where the server drops
        // the connection after three binary frames.
        mic().setRealTime(true);
        WsScript s;
        s.dropAfterBinary = 3;
        m_svc.scriptSocket("/stream/ws", s);
        StreamSession session;
        Events ev;
        session.start(ev.callbacks());
        // The log line shows the break has been noticed. Even so, no event has been reported yet
        // and the microphone is still running.
        QTRY_VERIFY_WITH_TIMEOUT(!FakePlatform::installed().systemLog().lines().filter("继续录音").isEmpty(), kWait);
        QVERIFY(ev.list.isEmpty());
        QVERIFY(mic().isRunning());
        mic().waitUntilDrained();
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        QTest::qWait(200);
        QCOMPARE(ev.list, QStringList{"fail"});
        QVERIFY(!mic().isRunning());
        const std::optional<QByteArray> wav = session.bufferedWav();
        QVERIFY(wav);
        // At 16 kHz the 2 s clip is 64000 bytes, so at least 59904 payload bytes must be buffered.
        // That includes audio captured after the socket broke.
        QVERIFY(wav->size() - WavWriter::kHeaderBytes >= qsizetype(seconds * 16000 * 2) - 4096);
    }

    // The stream is supervised: a socket that never opens, or a server that never sends
    // "done" after "FINAL", ends as a failure once the bound has passed. Before the user
    // stops, the failure waits for the stop, as for a broken socket.
    void supervisionBounds_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("black hole, still speaking") << "blackhole" << false << "连接超时";
        QTest::newRow("black hole, already stopped") << "blackhole" << true << "连接超时";
        QTest::newRow("no done after FINAL") << "silent" << true << "等待定稿超时";
    }
    void supervisionBounds()
    {
        QFETCH(QString, server);
        QFETCH(bool, stopFirst);
        QFETCH(QString, logLine);
        auto& log = FakePlatform::installed().systemLog();
        // Accepts TCP and never says a word, so TLS never completes.
        QTcpServer hole;
        QVERIFY(hole.listen(QHostAddress::LocalHost));
        Defaults& d = Platform::get().defaults();
        // The black-hole rows point the URL at a listener that never completes TLS. The silent row
        // answers "FINAL" only with stt_final and never sends done.
        if (server == "blackhole") {
            d.setValue("baseURL", QStringLiteral("https://127.0.0.1:%1/app").arg(hole.serverPort()));
        } else {
            WsScript s;
            s.onText = {WsAction::json(msg("stt_final", "半"))};
            m_svc.scriptSocket("/stream/ws", s);
        }
        StreamSession session;
        // Both bounds are cut to 400 ms so that they expire well within kWait.
        session.setTimeouts(400, 400);
        Events ev;
        session.start(ev.callbacks());
        mic().waitUntilDrained();
        if (stopFirst) {
            session.finish();
        } else {
            // While the user is still speaking, the timeout is logged but not reported. After 200
            // ms more, still no event may have ended the utterance until finish() is called.
            QTRY_VERIFY_WITH_TIMEOUT(!log.lines().filter(logLine).isEmpty(), kWait);
            QTest::qWait(200);
            QVERIFY(!ev.ended());
            session.finish();
        }
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        // There is exactly one "fail", it comes last, and there is one matching log line; the
        // captured audio is still kept as a WAV.
        QCOMPARE(ev.list.last(), QStringLiteral("fail"));
        QCOMPARE(ev.list.count("fail"), 1);
        QCOMPARE(log.lines().filter(logLine).size(), 1);
        QVERIFY(session.bufferedWav());
        // The black-hole row changed the service URL, and later tests depend on it pointing back
        // at the fake service.
        d.setValue("baseURL", m_svc.baseURL());
    }

    // cancel closes with 1001 at any point and is never reported as a failure; nothing the
    // server says afterwards reaches the caller.
    void cancelClosesWithGoingAway_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while connecting") << "connecting";
        QTest::newRow("while recording") << "recording";
        QTest::newRow("no answer after FINAL") << "final";
        QTest::newRow("after done") << "done";
    }
    void cancelClosesWithGoingAway()
    {
        // Rows cancel right away, or after the partial shows the socket is open. The "final" and
        // "done" rows also wait until "FINAL" reaches the server, and "done" waits for the done
        // event as well.
        QFETCH(QString, when);
        WsScript s;
        s.onOpen = {WsAction::json(msg("partial", "p"))};
        if (when == "done")
            s.onText = {WsAction::json(done("a", "A"))};
        if (when != "connecting") // that socket may never get as far as taking a script
            m_svc.scriptSocket("/stream/ws", s);
        StreamSession session;
        Events ev;
        session.start(ev.callbacks());
        if (when == "connecting") {
            session.cancel();
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(ev.list.contains("partial:p"), kWait);
            if (when != "recording") {
                session.finish();
                QTRY_VERIFY_WITH_TIMEOUT(serverGotFinal(), kWait);
            }
            if (when == "done")
                QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
            session.cancel();
        }
        // The event list is copied at cancel time. 300 ms later it must be unchanged, and it must
        // never contain "fail".
        const QStringList before = ev.list;
        QVERIFY(!mic().isRunning());
        if (when != "connecting") {
            QTRY_VERIFY_WITH_TIMEOUT(sockets().value(0).clientClosed, kWait);
            QCOMPARE(sockets().value(0).closeCode, 1001);
        }
        QTest::qWait(300);
        QCOMPARE(ev.list, before);
        QVERIFY(!ev.list.contains("fail"));
    }

    // A new utterance releases the previous socket and hears only its own answers.
    void nextStartNeverHearsTheOldSocket()
    {
        WsScript slow;
        // This first socket delays its answers by 300 ms, so they arrive after the caller has
        // already moved on to the second utterance.
        slow.onText = {WsAction::wait(300), WsAction::json(msg("stt_final", "old")), WsAction::json(done("old", "OLD"))};
        m_svc.scriptSocket("/stream/ws", slow);
        StreamSession session;
        Events first, second, third;
        session.start(first.callbacks());
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(serverGotFinal(0), kWait);
        session.start(second.callbacks()); // the caller gave up on the first one
        QTRY_VERIFY_WITH_TIMEOUT(sockets().size() == 2, kWait);
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(second.ended(), kWait);
        // The second utterance sees only its own three events and none of the first socket's "old"
        // answers.
        QCOMPARE(second.list, QStringList({"stt:你好世界", "polish:你好", "done:你好世界|你好,世界。|false"}));

        session.start(third.callbacks());
        // Starting a third utterance closes the second socket with 1000. The first list stays
        // empty even though its server answered within the 400 ms wait.
        QTRY_VERIFY_WITH_TIMEOUT(sockets().value(1).clientClosed, kWait);
        QCOMPARE(sockets().value(1).closeCode, 1000); // released after its closing record
        session.cancel();
        QTest::qWait(400);
        QVERIFY(first.list.isEmpty());
        QCOMPARE(second.list.size(), 3);
        QVERIFY(third.list.isEmpty());
    }

    // A microphone that will not start is only logged: the socket stays up and the
    // utterance still completes.
    void microphoneThatWillNotStart()
    {
        // Only this one start fails. The failure is logged once, the socket still opens and the
        // utterance completes with done. No audio is sent, so no WAV is buffered.
        mic().setFailStart(true);
        StreamSession session;
        Events ev;
        session.start(ev.callbacks());
        mic().setFailStart(false);
        QCOMPARE(FakePlatform::installed().systemLog().lines().filter("TAVI stream engine.start 失败: fake microphone refused to start").size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!sockets().isEmpty(), kWait);
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        QCOMPARE(ev.list.last(), QString("done:你好世界|你好,世界。|false"));
        QVERIFY(sockets().value(0).binaryFrames.isEmpty());
        QVERIFY(!session.bufferedWav());
    }

    // A buffer the converter cannot take is dropped and logged; capture goes on.
    void unconvertibleBufferIsDropped()
    {
        ScriptedAudioInput input;
        ScriptedAudioInput::Chunk bad = square(2048, 0.5f);
        // A rate of 0 makes the chunk impossible to convert. Four bad chunks sit between two good
        // ones.
        bad.rate = 0;
        input.chunks = {square(2048, 0.5f), bad, bad, bad, bad, square(2048, 0.25f)};
        StreamSession session(&input);
        Events ev;
        session.start(ev.callbacks());
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        const QStringList logged = FakePlatform::installed().systemLog().lines().filter(QRegularExpression("^TAVI conv err "));
        // Four bad buffers give between one and three "conv err" lines. Only the two good
        // 2048-sample chunks, 4096 bytes each, are buffered and sent as two frames.
        QVERIFY(!logged.isEmpty() && logged.size() <= 3);
        QCOMPARE(session.bufferedWav()->size(), WavWriter::kHeaderBytes + 2 * 4096);
        QCOMPARE(sockets().value(0).binaryFrames.size(), 2);
    }

    // The WAV is there from a quarter of a second of converted audio on, exactly what was sent.
    void bufferedWavNeedsAQuarterSecond_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("wavBytes");
        // 4000 samples is 0.25 s at 16 kHz. It gives 8000 bytes plus the 44-byte header, 8044;
        // 3999 samples give no WAV at all.
        QTest::newRow("3999 samples") << 3999 << 0;
        QTest::newRow("4000 samples") << 4000 << 8044;
        QTest::newRow("2.5 s") << 40000 << 80044;
    }
    void bufferedWavNeedsAQuarterSecond()
    {
        QFETCH(int, samples);
        QFETCH(int, wavBytes);
        const std::vector<qint16> pcm(clip(16000, 1, samples / 16000.0));
        ScriptedAudioInput input;
        // Chunks of at most 2048 samples are fed as floats scaled by 1/32768. The sent audio must
        // equal the original PCM exactly, so the conversion back to 16-bit round-trips.
        for (int at = 0; at < samples; at += 2048) {
            ScriptedAudioInput::Chunk c;
            for (int i = at; i < std::min(samples, at + 2048); ++i)
                c.samples.push_back(pcm[size_t(i)] / 32768.0f);
            input.chunks << c;
        }
        StreamSession session(&input);
        Events ev;
        session.start(ev.callbacks());
        session.finish();
        QTRY_VERIFY_WITH_TIMEOUT(ev.ended(), kWait);
        const std::optional<QByteArray> wav = session.bufferedWav();
        if (wavBytes == 0) {
            QVERIFY(!wav);
        } else {
            QVERIFY(wav);
            QCOMPARE(wav->size(), wavBytes);
            QCOMPARE(*wav, WavWriter::wrap(pcmOf(pcm)));
        }
        QCOMPARE(sockets().value(0).audio(), pcmOf(pcm));
    }

    // The level of the most recent buffer, over its first channel.
    void levelOfTheLatestBuffer_data()
    {
        QTest::addColumn<QList<ScriptedAudioInput::Chunk>>("chunks");
        QTest::addColumn<double>("level");
        // The rows pin three points. Full scale gives 1, -55 dBFS gives 0, and -27.5 dBFS, halfway
        // between in decibels, gives 0.5.
        const double minus55dB = std::pow(10.0, -55.0 / 20.0);
        const double minus27dB = std::pow(10.0, -27.5 / 20.0);
        QTest::newRow("silence") << QList{square(2048, 0.0f)} << 0.0;
        QTest::newRow("full-scale square") << QList{square(2048, 1.0f)} << 1.0;
        QTest::newRow("-55 dBFS square") << QList{square(2048, float(minus55dB))} << 0.0;
        QTest::newRow("-27.5 dBFS square") << QList{square(2048, float(minus27dB))} << 0.5;
        QTest::newRow("48 kHz stereo, full scale on the left") << QList{[] { auto c = square(2048, 1.0f, 2, 0); c.rate = 48000; return c; }()} << 1.0;
        // Only the first channel is measured, so sound on the second channel alone reads 0. An
        // empty buffer or a NaN sample also gives 0.
        QTest::newRow("sound only on the second channel") << QList{square(2048, 1.0f, 2, 1)} << 0.0;
        QTest::newRow("the latest buffer counts") << QList{square(2048, 1.0f), square(2048, 0.0f)} << 0.0;
        QTest::newRow("empty buffer") << QList{square(0, 1.0f)} << 0.0;
        auto nan = square(64, 1.0f);
        nan.samples[3] = std::nanf("");
        QTest::newRow("not a number") << QList{nan} << 0.0;
    }
    void levelOfTheLatestBuffer()
    {
        QFETCH(QList<ScriptedAudioInput::Chunk>, chunks);
        QFETCH(double, level);
        ScriptedAudioInput input;
        input.chunks = chunks;
        StreamSession session(&input);
        // The level is 0 before start. ScriptedAudioInput delivers every chunk inside start(), so
        // the level can be read right afterwards without waiting.
        QCOMPARE(session.level(), 0.0f);
        Events ev;
        session.start(ev.callbacks());
        QVERIFY(std::abs(session.level() - level) < 1e-3);
        session.cancel();
    }
};

QTEST_GUILESS_MAIN(StreamSessionTest)
#include "StreamSessionTest.moc"
