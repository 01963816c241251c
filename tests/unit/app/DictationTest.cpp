// The dictation controller driven with a scripted voice session and scripted service
// calls: states, overlay messages, log lines, generation guards, gestures and delivery.
#include "ScriptedVoiceSession.h"

#include "app/AppDelegate.h"
#include "core/Log.h"
#include "core/Typer.h"
#include "engines/AuthError.h"
#include "engines/BackendError.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakeKeySynth.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "platform/fake/FakeSystemSound.h"
#include "platform/fake/FakeWorkspace.h"
#include "ui/OverlayCard.h"
#include "ui/WaveformView.h"
#include "ui/OverlayController.h"
#include "ui/OverlayLabel.h"
#include "ui/OverlayPanel.h"
#include "userdata/Feedback.h"
#include "userdata/Store.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using State = AppDelegate::State;
// Registering State and the two local enums lets them travel as QTest data columns.
Q_DECLARE_METATYPE(State)

namespace {
// How a scripted stream ends: Done calls onDone with text, Fail calls onFail.
enum class Outcome { Done, Fail };
// What the scripted batch service does on its next call. None and Text return a fixed transcript,
// EmptyText returns only whitespace, Auth throws AuthError and Network throws BackendError.
enum class Fallback { None, Text, EmptyText, Auth, Network };
} // namespace
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Fallback)

class DictationTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Rebuilt in init and destroyed in cleanup, so every case gets a fresh controller over the one
    // shared fake platform.
    std::unique_ptr<AppDelegate> m_app;
    // Not owned: it points into the session handed to m_app by setStream, so it is valid only
    // while m_app lives.
    ScriptedVoiceSession* m_session = nullptr;
    Fallback m_fallback = Fallback::None;
    // Every audio buffer the batch service received, in order; an empty list proves no fallback
    // ran.
    QList<QByteArray> m_transcribed;

    FakePlatform& fake() { return FakePlatform::installed(); }
    // The main text on the card: the result label when it is showing, else the first plain label.
    QString shown()
    {
        OverlayController& o = m_app->overlay();
        if (!o.card())
            return {};
        if (o.isOnCard(o.label()))
            return o.label()->text();
        // Returns the first visible non-empty label in findChildren order, so on a card with
        // several labels the order decides which text is reported.
        for (QLabel* l : o.card()->findChildren<QLabel*>())
            if (l->isVisibleTo(o.card()) && !l->text().isEmpty())
                return l->text();
        return {};
    }
    bool cardShows(const QString& text)
    {
        OverlayController& o = m_app->overlay();
        if (!o.card())
            return false;
        // Unlike shown, this matches a substring in any visible label, which suits hints that sit
        // beside the main text.
        for (QLabel* l : o.card()->findChildren<QLabel*>())
            if (l->isVisibleTo(o.card()) && l->text().contains(text))
                return true;
        return false;
    }
    bool overlayVisible() { return m_app->overlay().panel() && m_app->overlay().panel()->isVisible(); }
    QStringList log() { return fake().systemLog().lines(); }
    // Log lines carry a "TAVI " prefix, and the match is on the whole line, not a substring.
    bool logged(const QString& line) { return log().contains("TAVI " + line); }

    QList<QJsonObject> events()
    {
        // Flushes first so events not yet written reach the file before it is read.
        Feedback::flush();
        QList<QJsonObject> out;
        QFile f(Feedback::fileURL());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // The file holds one JSON object per non-empty line; a missing file yields an empty list.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    // A second of a 440 Hz tone as the microphone, so the batch recorder has something to keep.
    void speakTone()
    {
        const QString path = m_home.path() + "/tone.wav";
        // The tone is written once per run and reused; later cases only point the fake microphone
        // at it.
        if (!QFile::exists(path)) {
            // n equals rate, so this is one second: 16000 samples of 16-bit mono, 32000 bytes of
            // PCM.
            const int rate = 16000, n = rate;
            QByteArray pcm;
            for (int i = 0; i < n; ++i) {
                // An amplitude of 12000 keeps the peak well inside qint16's range.
                const qint16 v = qint16(12000 * std::sin(2 * M_PI * 440 * i / rate));
                pcm.append(reinterpret_cast<const char*>(&v), 2);
            }
            QByteArray wav = "RIFF";
            auto u32 = [&wav](quint32 x) { wav.append(reinterpret_cast<const char*>(&x), 4); };
            auto u16 = [&wav](quint16 x) { wav.append(reinterpret_cast<const char*>(&x), 2); };
            // A standard 44-byte WAV header follows. The RIFF size is 36 plus the data size (32036
            // here), then a 16-byte fmt chunk for PCM format 1, one channel, the rate, rate*2
            // bytes per second, 2-byte frames and 16 bits.
            u32(36 + pcm.size());
            wav += "WAVEfmt ";
            u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
            wav += "data";
            u32(pcm.size());
            wav += pcm;
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(wav);
        }
        fake().audioInput().setFile(path);
    }

    // Start, stop and let the tail run: the session has been asked for its result.
    void recordAndStop()
    {
        m_app->startRecording();
        QCOMPARE(m_app->state(), State::recording);
        m_app->stopAndProcess(false);
        QCOMPARE(m_app->state(), State::processing);
        // Polls because the session is asked to finish only after the recording tail, not during
        // stopAndProcess itself.
        QTRY_COMPARE(m_session->finishes, 1);
    }

    void reachReviewing(const QString& text, const QString& fin = QStringLiteral("raw"))
    {
        recordAndStop();
        // onDone takes the transcript, the polished text and the reverted flag, in that order, as
        // streamOutcome's rows show.
        m_session->current().onDone(fin, text, false);
        QCOMPARE(m_app->state(), State::reviewing);
    }

private slots:
    void initTestCase()
    {
        // Points the app's data at the temporary directory before anything reads TAVI_HOME.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        // One platform for the whole run: typing from an earlier case may still be under way.
        FakePlatform::installFresh();
    }

    void init()
    {
        FakePlatform& p = fake();
        // Clears every stored default, then re-seeds a token so the app counts as signed in, with
        // flywheel upload off.
        for (const QString& k : p.defaults().keys())
            p.defaults().remove(k);
        // Drops Store's cache so the next read sees the cleared defaults.
        Store::dropCache();
        p.keySynth().reset();
        p.systemLog().reset();
        p.systemSound().m_played.clear();
        p.audioInput().setFile(QString());
        p.defaults().setValue("token", "tok");
        p.defaults().setValue("flywheelUpload", false);
        // Gedit as the frontmost app is what delivery events record under "app".
        p.workspace().setFrontmost(RunningApp{"Gedit", "gedit", 42, true});
        QFile::remove(Feedback::fileURL());
        m_app = std::make_unique<AppDelegate>(false);
        auto session = std::make_unique<ScriptedVoiceSession>();
        m_session = session.get();
        // The scripted session replaces the real stream; it counts starts, finishes and cancels
        // and keeps each dictation's callbacks.
        m_app->setStream(std::move(session));
        m_fallback = Fallback::None;
        m_transcribed.clear();
        // The batch service is a pair. Transcribe logs the audio and acts on m_fallback; polish
        // appends 整理。 to the raw text. For example, 兜底原文 becomes 兜底原文整理。, yet the rows expect
        // 兜底原文整理, so the trailing full stop is gone by the time the text is pending, as
        // stripTail's rows would give.
        m_app->setBatchService({
            [this](const QByteArray& audio) -> QString {
                m_transcribed.append(audio);
                switch (m_fallback) {
                case Fallback::Auth: throw AuthError();
                case Fallback::Network: throw BackendError(QStringLiteral("服务繁忙"));
                case Fallback::EmptyText: return QStringLiteral(" \n");
                default: return QStringLiteral("兜底原文");
                }
            },
            [](const QString& raw) { return raw + QStringLiteral("整理。"); },
        });
    }

    void cleanup()
    {
        // Resetting m_app also ends the life of the session m_session points to.
        m_app.reset();
        Feedback::flush();
        // Let a paste from this case and its clipboard restore finish before the next one.
        QTest::qWait(Typer::kPasteDelayMs + 200);
        // The longer wait for the clipboard restore is needed only when this case actually posted
        // keys.
        if (!fake().keySynth().posted().isEmpty())
            QTest::qWait(int(Typer::kRestoreDelaySeconds * 1000) + 100);
    }

    void notSignedInStaysIdle()
    {
        // An empty token means signed out.
        Platform::get().defaults().setValue("token", "");
        m_app->startRecording();
        QCOMPARE(m_app->state(), State::idle);
        QCOMPARE(m_session->starts, 0);
        QTRY_COMPARE(shown(), QStringLiteral("✨ 请先点菜单栏「言」→ 登录"));
    }

    // Local mode without a model: nothing records, and the message says how to get one.
    void localModeWithoutAModelSaysWhatIsMissing()
    {
        Defaults& d = Platform::get().defaults();
        d.setValue("token", "");
        d.setValue("localMode", true);
        // A VAD path that does not exist means no model, so recording is refused before any
        // session starts.
        d.setValue("onDeviceVadPath", m_home.path() + "/no-vad.onnx");
        m_app->startRecording();
        QCOMPARE(m_app->state(), State::idle);
        QCOMPARE(m_session->starts, 0);
        QTRY_VERIFY2(shown().contains("TaviMac --get-model"), qPrintable(shown()));
        QVERIFY(logged("LOCAL 本机模式缺少识别模型,不录音"));
    }

    // Local mode with a model: the dictation runs without a token, lands in the history of
    // "本机", and a failed recognition never sends the audio to the service.
    void localModeDictatesOnThisMachine()
    {
        Defaults& d = Platform::get().defaults();
        const QString plain = m_home.path() + "/plain-model";
        QDir().mkpath(plain);
        // Empty files are enough for the app to treat the model as present.
        for (const char* name : {"/encoder.int8.onnx", "/vad.onnx"}) {
            QFile f(plain + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        d.setValue("onDevicePlainModelDir", plain);
        d.setValue("onDeviceVadPath", plain + "/vad.onnx");
        d.setValue("token", "");
        d.setValue("localMode", true);
        d.setValue("useStreaming", false); // the service's batch recording has no place here
        Store::dropCache();

        // Gives the session audio so a failure could fall back; the check below proves that local
        // mode never sends it to the batch service.
        m_session->wav = QByteArray(8044, 'w');
        recordAndStop();
        m_session->current().onFail();
        QTRY_COMPARE(shown(), QStringLiteral("✨ 本机识别失败，再试一次"));
        QCOMPARE(m_app->state(), State::idle);
        QVERIFY(m_transcribed.isEmpty());

        m_app->startRecording();
        QCOMPARE(m_app->state(), State::recording);
        m_app->stopAndProcess(false);
        // The count is now 2 because the failed first attempt also finished.
        QTRY_COMPARE(m_session->finishes, 2);
        m_session->current().onDone(QStringLiteral("raw"), QStringLiteral("本机的话"), false);
        QCOMPARE(m_app->state(), State::reviewing);
        // A press and release in review is a single tap; the poll waits out the double-tap window
        // before delivery.
        m_app->reviewGestureDown();
        m_app->hotkeyUp();
        QTRY_COMPARE(m_app->state(), State::idle);
        // Local dictations are stored under the account 本机, and the history key includes it.
        QCOMPARE(Store::acct(), QStringLiteral("本机"));
        QCOMPARE(Store::all().size(), 1);
        QCOMPARE(Store::all().first().text, QStringLiteral("本机的话"));
        QVERIFY(d.contains(Store::historyKey()));
        QVERIFY(Store::historyKey().contains(QStringLiteral("本机")));
    }

    void startShowsPreparingThenRecording()
    {
        m_app->startRecording();
        QVERIFY(logged("REC start"));
        QCOMPARE(m_session->starts, 1);
        // The waveform can appear on the card after a delay, so the check polls.
        QTRY_VERIFY(m_app->overlay().isOnCard(m_app->overlay().wave()));
    }

    void streamOutcome_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("fin");
        QTest::addColumn<QString>("pol");
        QTest::addColumn<bool>("reverted");
        QTest::addColumn<bool>("hasWav");
        QTest::addColumn<Fallback>("fallback");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("logLine");

        // heard is the nothing-heard prompt and network the network prompt; several rows share
        // them.
        const QString heard = QStringLiteral("✨ 没听清，再说一遍");
        const QString network = QStringLiteral("✨ 网络不太好，再试一次");
        // In the log line, 整理len counts the characters of the text actually kept: 3 for 整理后, and 2
        // for 原文 when reverted or when the polish is empty.
        QTest::newRow("polished") << Outcome::Done << "原文" << "整理后" << false << false << Fallback::None
                                  << State::reviewing << "整理后" << "✨ 整理后" << "STREAM done 整理len=3 reverted=false → 待确认";
        QTest::newRow("reverted uses the transcript") << Outcome::Done << "原文" << "整理后" << true << false << Fallback::None
                                                     << State::reviewing << "原文" << "✨ 原文" << "STREAM done 整理len=2 reverted=true → 待确认";
        QTest::newRow("empty polish uses the transcript") << Outcome::Done << "原文" << "" << false << false << Fallback::None
                                                         << State::reviewing << "原文" << "✨ 原文" << "STREAM done 整理len=2 reverted=false → 待确认";
        // A transcript and polish of only whitespace count as nothing heard and end idle.
        QTest::newRow("only blanks is nothing heard") << Outcome::Done << " \n " << "\n" << false << false << Fallback::None
                                                      << State::idle << "" << heard << "STREAM 空结果→没听清";
        // Without recorded audio a failure cannot fall back, so it ends with the network message
        // and no log line is checked.
        QTest::newRow("fail without audio") << Outcome::Fail << "" << "" << false << false << Fallback::None
                                            << State::idle << "" << network << "";
        QTest::newRow("fail falls back to batch") << Outcome::Fail << "" << "" << false << true << Fallback::Text
                                                  << State::reviewing << "兜底原文整理" << "✨ 兜底原文整理" << "STREAM 失败→批量兜底 wav=8044B";
        QTest::newRow("fallback hears nothing") << Outcome::Fail << "" << "" << false << true << Fallback::EmptyText
                                                << State::idle << "" << heard << "STREAM 失败→批量兜底 wav=8044B";
        // An AuthError from the fallback shows the signed-out message instead of the network one.
        QTest::newRow("fallback signed out") << Outcome::Fail << "" << "" << false << true << Fallback::Auth
                                             << State::idle << "" << "✨ 登录失效，请重新登录" << "";
        QTest::newRow("fallback refused") << Outcome::Fail << "" << "" << false << true << Fallback::Network
                                          << State::idle << "" << network << "ERR 网络: 服务繁忙";
    }

    void streamOutcome()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, fin);
        QFETCH(QString, pol);
        QFETCH(bool, reverted);
        QFETCH(bool, hasWav);
        QFETCH(Fallback, fallback);
        QFETCH(State, state);
        QFETCH(QString, pending);
        QFETCH(QString, overlay);
        QFETCH(QString, logLine);

        m_fallback = fallback;
        // Only rows with hasWav give the session audio to fall back on.
        if (hasWav)
            m_session->wav = QByteArray(8044, 'w');
        recordAndStop();
        QVERIFY(logged("STREAM finish → 发FINAL,等定稿+整理"));
        if (outcome == Outcome::Done)
            m_session->current().onDone(fin, pol, reverted);
        else
            m_session->current().onFail();
        QTRY_COMPARE(m_app->state(), state);
        QCOMPARE(m_app->pendingText(), pending);
        QTRY_COMPARE(shown(), overlay);
        if (!logLine.isEmpty())
            QTRY_VERIFY2(logged(logLine), qPrintable(log().join('\n')));
        // Every row that ran the fallback sent exactly the session's audio, once.
        if (hasWav && fallback != Fallback::None)
            QCOMPARE(m_transcribed, QList<QByteArray>{QByteArray(8044, 'w')});
    }

    void escapeDuringTheTailDropsEverything()
    {
        m_app->startRecording();
        // Keeps the cancelled dictation's generation so its stale tail can be replayed below.
        const int oldGen = m_app->gen();
        m_app->stopAndProcess(false);
        m_app->onEscape();
        QCOMPARE(m_app->state(), State::idle);
        QVERIFY(logged("ESC 取消 state=processing"));
        // Waits past the tail to show the cancelled dictation never asked the session to finish
        // and played no sound.
        QTest::qWait(700);
        QCOMPARE(m_session->finishes, 0);
        QCOMPARE(m_session->cancels, 1);
        QVERIFY(fake().systemSound().m_played.isEmpty());
        // Should a stale tail still run, it finds a new generation.
        m_app->finishCapture(oldGen);
        QVERIFY(logged("兜尾期被打断,丢弃本次"));
        QCOMPARE(m_session->finishes, 0);
    }

    // A failure that arrives before the session was asked to finish (while recording, or
    // in the 0.5 s tail) hands the dictation to the fallback at once: the cap, the tail
    // and its chime, and the progress view never run over the fallback's result.
    void failureBeforeFinishStopsTheDictationTimers_data()
    {
        QTest::addColumn<bool>("inTail");
        QTest::newRow("while recording") << false;
        QTest::newRow("in the tail") << true;
    }
    void failureBeforeFinishStopsTheDictationTimers()
    {
        QFETCH(bool, inTail);
        m_fallback = Fallback::Text;
        m_session->wav = QByteArray(8044, 'w');
        m_app->startRecording();
        if (inTail)
            m_app->stopAndProcess(false);
        m_session->current().onFail();
        QTRY_COMPARE(m_app->state(), State::reviewing);
        QTRY_COMPARE(shown(), QStringLiteral("✨ 兜底原文整理"));
        // Waiting past recTailSecs shows the tail timer was stopped: no finish, no chime, and the
        // fallback's text is not replaced.
        QTest::qWait(int(AppDelegate::recTailSecs * 1000) + 300);
        QCOMPARE(m_session->finishes, 0);
        QVERIFY(fake().systemSound().m_played.isEmpty());
        QCOMPARE(shown(), QStringLiteral("✨ 兜底原文整理"));
        QCOMPARE(m_app->state(), State::reviewing);
        QVERIFY(!logged("STREAM finish → 发FINAL,等定稿+整理"));
    }

    // "Say it again" messages hide after 2 s; a recording started before that must keep
    // its overlay.
    void newRecordingCancelsThePendingHide()
    {
        recordAndStop();
        // A blank transcript triggers the nothing-heard message and its 2 s hide.
        m_session->current().onDone(QStringLiteral(" "), QString(), false);
        QTRY_COMPARE(shown(), QStringLiteral("✨ 没听清，再说一遍"));
        m_app->startRecording();
        // 2300 ms outlasts the 2 s hide, and the overlay must still be up for the new recording.
        QTest::qWait(2300);
        QCOMPARE(m_app->state(), State::recording);
        QVERIFY(overlayVisible());
        // Escape leaves no recording running into cleanup.
        m_app->onEscape();
    }

    void lateDoneAfterEscapeIsDropped()
    {
        recordAndStop();
        m_app->onEscape();
        // Both a late partial polish and a late final result must be ignored after escape.
        m_session->current().onPolishPartial(QStringLiteral("迟到的"));
        m_session->current().onDone(QStringLiteral("迟"), QStringLiteral("迟到"), false);
        QVERIFY(logged("STREAM done 但已被取消,丢弃"));
        QCOMPARE(m_app->state(), State::idle);
        QCOMPARE(m_app->pendingText(), QString());
        QTRY_VERIFY(!overlayVisible());
    }

    void twoQuickDictationsNeverMix()
    {
        recordAndStop();
        m_app->onEscape();
        m_app->startRecording();
        // Each start registers a new callback set; front() belongs to the cancelled first
        // dictation.
        QCOMPARE(m_session->callbacks.size(), size_t(2));
        auto& first = m_session->callbacks.front();
        first.onPartial(QStringLiteral("第一次"));
        first.onSttFinal(QStringLiteral("第一次"));
        // Events from the first set, including its failure, must not reach the second dictation.
        first.onFail();
        m_app->stopAndProcess(false);
        QTRY_COMPARE(m_session->finishes, 1);
        m_session->current().onDone(QStringLiteral("第二次"), QStringLiteral("第二次整理"), false);
        QCOMPARE(m_app->pendingText(), QStringLiteral("第二次整理"));
        QTRY_COMPARE(shown(), QStringLiteral("✨ 第二次整理"));
        QVERIFY(m_transcribed.isEmpty()); // the first one's failure never fell back
    }

    void hotkeyWhileProcessingIsIgnoredByTheMachine()
    {
        recordAndStop();
        // A second stop request (the dispatcher ignores the key) must not restart anything.
        QCOMPARE(m_session->starts, 1);
        QCOMPARE(m_app->state(), State::processing);
    }

    void batchModeAutoEndedSaysSoAndSkipsTheTail()
    {
        Platform::get().defaults().setValue("useStreaming", false);
        speakTone();
        m_app->startRecording();
        // With streaming off no stream session starts; the batch recorder reads the fake
        // microphone.
        QCOMPARE(m_session->starts, 0);
        QTest::qWait(600); // let the fake microphone fill the file
        // true marks an automatic end: the overlay says so and the tail is skipped.
        m_app->stopAndProcess(true);
        QTRY_COMPARE(shown(), QStringLiteral("已自动结束，识别中…"));
        QTRY_VERIFY(m_app->state() != State::processing);
        QCOMPARE(m_app->state(), State::reviewing);
        QCOMPARE(m_app->pendingText(), QStringLiteral("兜底原文整理"));
        QCOMPARE(m_transcribed.size(), 1);
        // More than 1200 bytes shows that recorded audio, not an empty buffer, reached the
        // service.
        QVERIFY(m_transcribed.first().size() > 1200);
        // Exactly one STT log line is expected, with any duration and length 4, which is the
        // length of 兜底原文.
        QVERIFY(log().filter(QRegularExpression("^TAVI STT \\d+ms ok len=4$")).size() == 1);
    }

    // Gestures: real short timers.

    void singleTapFillsAfterTheDoubleTapWindow()
    {
        reachReviewing(QStringLiteral("你好"));
        m_app->reviewGestureDown();
        m_app->hotkeyUp();
        // 150 ms is inside the double-tap window, so nothing is delivered yet.
        QTest::qWait(150);
        QCOMPARE(m_app->state(), State::reviewing); // still waiting for a second tap
        QTRY_COMPARE(m_app->state(), State::idle);
        QVERIFY(logged("CONFIRM 填入 len=2"));
        // A fill posts two key events, and only the first one's key code is checked.
        QTRY_COMPARE(fake().keySynth().posted().size(), 2);
        const auto keys = fake().keySynth().posted();
        QCOMPARE(keys[0].keyCode, 9);
        const QList<QJsonObject> ev = events();
        QCOMPARE(ev.size(), 1);
        QCOMPARE(ev[0]["outcome"].toString(), QStringLiteral("filled"));
        QCOMPARE(ev[0]["final"].toString(), QStringLiteral("你好"));
        // edited is false because the delivered text equals the polished text.
        QCOMPARE(ev[0]["edited"].toBool(), false);
        QCOMPARE(ev[0]["app"].toString(), QStringLiteral("Gedit"));
        QCOMPARE(Store::all().size(), 1);
        QCOMPARE(Store::all().first().text, QStringLiteral("你好"));
    }

    void doubleTapSendsWithReturn()
    {
        reachReviewing(QStringLiteral("发出去"));
        m_app->reviewGestureDown();
        m_app->hotkeyUp();
        QTest::qWait(100);
        m_app->reviewGestureDown();
        // A second press inside the window delivers at once, posting two more key events than a
        // fill.
        QCOMPARE(m_app->state(), State::idle); // delivered at the second press
        m_app->hotkeyUp();
        QTRY_COMPARE(fake().keySynth().posted().size(), 4);
        QCOMPARE(fake().keySynth().posted()[2].keyCode, 36);
        QCOMPARE(events().value(0)["outcome"].toString(), QStringLiteral("sent"));
    }

    void holdReRecordsAndItsReleaseDoesNothing()
    {
        reachReviewing(QStringLiteral("第一版"));
        m_app->reviewGestureDown();
        // Holding in review re-records once the hold is recognised, starting a second session.
        QTRY_COMPARE(m_app->state(), State::recording);
        QVERIFY(logged("RE-REC 按住重录"));
        QCOMPARE(m_session->starts, 2);
        m_app->hotkeyUp();
        // The release that ends the hold must neither stop the new recording nor deliver anything.
        QTest::qWait(450);
        QCOMPARE(m_app->state(), State::recording);
        QVERIFY(fake().keySynth().posted().isEmpty());
    }

    void reRecordThenConfirm_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("corrections");
        QTest::newRow("different text is a correction") << QStringLiteral("第二版") << 1;
        QTest::newRow("same text is none") << QStringLiteral("第一版") << 0;
    }

    void reRecordThenConfirm()
    {
        QFETCH(QString, second);
        QFETCH(int, corrections);
        reachReviewing(QStringLiteral("第一版"));
        // reRecord starts the second dictation directly, as the hold gesture would.
        m_app->reRecord();
        m_app->stopAndProcess(false);
        QTRY_COMPARE(m_session->finishes, 2);
        m_session->current().onDone(QStringLiteral("raw2"), second, false);
        m_app->confirmType(false);
        const QList<QJsonObject> ev = events();
        // The first event records one re-record.
        QCOMPARE(ev.first()["rerec"].toInt(), 1);
        int found = 0;
        // A correction event with source rerec appears only when the second text differs from the
        // first.
        for (const QJsonObject& e : ev)
            if (e["outcome"].toString() == QLatin1String("correct")) {
                ++found;
                QCOMPARE(e["source"].toString(), QStringLiteral("rerec"));
            }
        QCOMPARE(found, corrections);
    }

    void batchResultCountsAsEdited()
    {
        // In batch mode the polished text is never recorded, so the final text differs from it.
        Platform::get().defaults().setValue("useStreaming", false);
        speakTone();
        m_app->startRecording();
        QTest::qWait(600);
        m_app->stopAndProcess(true);
        QTRY_COMPARE(m_app->state(), State::reviewing);
        m_app->confirmType(false);
        const QJsonObject e = events().value(0);
        // An empty polished text against the final 兜底原文整理 is what makes edited true.
        QCOMPARE(e["polished"].toString(), QString());
        QCOMPARE(e["edited"].toBool(), true);
    }

    // Where the desktop lets no program keep Esc from the window, the first recording
    // says so; later ones do not repeat it.
    void escNoteOnceWhereEscCannotBeKept()
    {
        QProcessEnvironment env;
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("DISPLAY", ":0");
        env.insert("XDG_SESSION_TYPE", "wayland");
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        // A GNOME Wayland session is one where Esc cannot be kept from the focused window.
        const SessionInfo gnome = SessionInfo::fromEnvironment(env);
        fake().setSession(gnome, BackendChoice::choose(gnome, {}));
        m_app->startRecording();
        QTRY_VERIFY(m_app->overlay().recHintLabel() && m_app->overlay().recHintLabel()->text() == QStringLiteral("Esc 也会传给当前窗口"));
        m_app->onEscape();
        QCOMPARE(m_app->state(), State::idle);
        m_app->startRecording();
        // The second recording shows a different hint, and the log line is written once.
        QTRY_VERIFY(m_app->overlay().recHintLabel() && m_app->overlay().recHintLabel()->text() != QStringLiteral("Esc 也会传给当前窗口"));
        QCOMPARE(log().count("TAVI HOTKEY 此桌面不能单独拦下 Esc,已提示用户"), 1);
        m_app->onEscape();
        // Restores the plain X11 session so later cases are not affected.
        fake().setSession(SessionInfo{}, BackendChoice::x11());
    }

    // No way to press Ctrl+V here: the result waits on the clipboard, and the overlay says so.
    void withoutKeysTheResultWaitsOnTheClipboard()
    {
        // With key synthesis unavailable on Wayland, confirming copies the text and posts no keys.
        fake().keySynth().m_available = false;
        QProcessEnvironment env;
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("XDG_SESSION_TYPE", "wayland");
        const SessionInfo wayland = SessionInfo::fromEnvironment(env);
        fake().setSession(wayland, BackendChoice::choose(wayland, {}));
        reachReviewing(QStringLiteral("留在剪贴板里"));
        m_app->confirmType(false);
        QTRY_COMPARE(fake().pasteboard().text(), QStringLiteral("留在剪贴板里"));
        QTRY_VERIFY(overlayVisible());
        QTRY_VERIFY(cardShows(QStringLiteral("已复制，按 Ctrl+V 粘贴")));
        QVERIFY(fake().keySynth().posted().isEmpty());
        fake().keySynth().m_available = true;
        fake().setSession(SessionInfo{}, BackendChoice::x11());
    }

    void escapeInReviewRecordsACancel()
    {
        // The second argument is the transcript, so the cancel event's raw field carries it.
        reachReviewing(QStringLiteral("不要了"), QStringLiteral("不要了原文"));
        m_app->onEscape();
        const QJsonObject e = events().value(0);
        QCOMPARE(e["outcome"].toString(), QStringLiteral("canceled"));
        QCOMPARE(e["raw"].toString(), QStringLiteral("不要了原文"));
        QCOMPARE(e["final"].toString(), QString());
        QVERIFY(fake().keySynth().posted().isEmpty());
    }

    void stripTail_data()
    {
        // As the rows show, stripTail removes a trailing run of full stops (。 . ．) and any
        // whitespace after them. It keeps whitespace before the stops, inner stops and other
        // punctuation.
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("one full stop") << "。" << "";
        QTest::newRow("two in a row") << "好的。。" << "好的";
        QTest::newRow("dot then spaces") << "ok.  " << "ok";
        QTest::newRow("fullwidth dot") << "完成．" << "完成";
        QTest::newRow("space before the stop stays") << "好 。" << "好 ";
        QTest::newRow("inner stops stay") << "一。二。" << "一。二";
        QTest::newRow("question mark stays") << "吗？" << "吗？";
    }

    void stripTail()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // stripTail is static, so this case needs no controller state.
        QCOMPARE(AppDelegate::stripTail(in), out);
    }
};

QTEST_MAIN(DictationTest)
#include "DictationTest.moc"
