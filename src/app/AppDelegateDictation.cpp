// The dictation state machine: idle → recording → processing → reviewing.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/Sounds.h"
#include "core/TextLength.h"
#include "engines/AuthError.h"
#include "engines/LocalMode.h"
#include "engines/StreamSession.h"
#include "platform/Platform.h"
#include "ui/OverlayController.h"
#include "userdata/Feedback.h"

#include <QTimer>
#include <cmath>

namespace {
const QString kSameHint = QStringLiteral("↩︎ 再按热键填入光标处　·　Esc 取消");
const QString kResultHint = QStringLiteral("单击填入 · 双击直接发送 · 按住重说 · Esc/点此取消");
const QString kPolishingHint = QStringLiteral("✨ 整理中…");

// Whitespace-only text counts as empty, so a result of only spaces or newlines is treated as "not
// heard".
bool blank(const QString& s)
{
    return s.trimmed().isEmpty();
}

// Milliseconds from t to now. The value is negative if t lies in the future.
qint64 msSince(const QDateTime& t)
{
    return t.msecsTo(QDateTime::currentDateTime());
}
} // namespace

QString AppDelegate::stateName(State s)
{
    switch (s) {
    case State::idle: return QStringLiteral("idle");
    case State::recording: return QStringLiteral("recording");
    case State::processing: return QStringLiteral("processing");
    case State::reviewing: return QStringLiteral("reviewing");
    }
    // Not reached for any of the four enumerators. It only satisfies the compiler after the
    // switch.
    return {};
}

void AppDelegate::trial(TrialEvent e)
{
    // onTrial is empty unless the onboarding wizard is listening, so outside it this does nothing.
    if (onTrial)
        onTrial(e);
}

// The pointer is taken by reference so the member itself is nulled. deleteLater lets a timer be
// stopped from inside its own timeout slot, as the cap timer does.
void AppDelegate::stopTimer(QTimer*& timer)
{
    if (timer) {
        timer->stop();
        timer->deleteLater();
        timer = nullptr;
    }
}

void AppDelegate::setState(State next)
{
    m_state = next;
    // Each timer of a dictation belongs to one state; leaving it stops the timer, so
    // no late tick or tail redraws over what the next state shows.
    if (next != State::recording) {
        stopTimer(m_recCapTimer);
        m_primeWork.cancel();
    }
    if (next != State::processing) {
        m_tailWork.cancel();
        stopTimer(m_sttProgTimer);
    }
}

// The overlay takes text before prefix, which is the reverse of this method's order.
void AppDelegate::showMessage(const QString& prefix, const QString& text, const QString& hint, bool glow)
{
    m_overlay->showResult(text, prefix, hint, glow);
}

void AppDelegate::showResultMessage(const QString& text)
{
    showMessage(QStringLiteral("✨ "), text, kResultHint, true);
}

// Every failure goes back to idle and hides after the given delay. The next hotkey press starts a
// fresh recording.
void AppDelegate::failTo(const QString& text, double hideAfter)
{
    showMessage(QStringLiteral("✨ "), text, kSameHint, true);
    setState(State::idle);
    autoHide(hideAfter);
}

void AppDelegate::enterReviewing(const QString& result)
{
    // Kept for the confirmation gestures and onEscape. The 60-second hide below ends the review
    // view if nothing is chosen.
    m_pendingText = result;
    setState(State::reviewing);
    showResultMessage(result);
    autoHide(60);
    trial(TrialEvent::resultReady);
}

float AppDelegate::batchLevel() const
{
    // Returns 0 when the batch recorder is not running, so the meter falls silent instead of
    // reading a stopped device.
    return m_recorder->isRecording() ? Recorder::levelForPower(m_recorder->averagePower()) : 0.0f;
}

void AppDelegate::startRecording()
{
    const LocalMode::Plan plan = LocalMode::plan();
    // The refusal is posted to the event loop instead of being shown inline. It stays up 5 s in
    // local mode and 2.5 s otherwise.
    if (!plan.allowed) {
        QPointer<AppDelegate> self(this);
        const QString refusal = plan.refusal;
        const double secs = LocalMode::active() ? 5.0 : 2.5;
        onMain([self, refusal, secs] {
            if (!self)
                return;
            self->showMessage(QStringLiteral("✨ "), refusal, kSameHint, true);
            self->autoHide(secs);
        });
        if (LocalMode::active())
            Log::i(QStringLiteral("LOCAL 本机模式缺少识别模型,不录音"));
        return;
    }
    // A session built for the other mode (signed in, or local) must not serve this one.
    if (m_stream && m_streamBuiltLocal && *m_streamBuiltLocal != LocalMode::active())
        m_stream.reset();
    // Clears everything left from the previous dictation before the generation is bumped.
    cancelGestures();
    m_primeWork.cancel();
    m_tailWork.cancel();
    stopTimer(m_sttProgTimer);
    // A hide still pending from the previous message must not hide this recording.
    m_hideWork.cancel();
    // From here on, every callback, delayed step and background job holding the old generation
    // drops its result.
    ++*m_gen;
    m_pendingText.clear();
    m_lastDraftText.clear();
    m_fbRaw.clear();
    m_fbPol.clear();
    m_fbDiscarded.clear();
    m_fbReverted = false;
    m_fbRerec = 0;

    // Recording to a file only serves the service's batch recognition.
    m_streamingMode = LocalMode::active() || boolDefaultTrue(QStringLiteral("useStreaming"));
    if (m_streamingMode)
        startStreamSession();
    else
        m_recorder->start();

    // The state is set after capture has started. m_recStart later gives finishCapture the length
    // stored in m_lastRecSecs.
    setState(State::recording);
    m_recStart = QDateTime::currentDateTime();
    Log::i(QStringLiteral("REC start"));
    trial(TrialEvent::recordingStarted);
    m_overlay->showPreparing(QStringLiteral("准备中…"));
    startPrime(QString());
    startRecCap();
}

void AppDelegate::startStreamSession()
{
    const int myGen = *m_gen;
    QPointer<AppDelegate> self(this);
    // A callback counts as live only while the delegate exists and no newer dictation or cancel
    // has bumped the generation.
    auto live = [self, myGen] { return self && *self->m_gen == myGen; };
    VoiceSession::Callbacks cb;
    cb.onPartial = [self, live](const QString& text) {
        // Only non-empty drafts seen while recording are kept. The last one is what stopAndProcess
        // and the progress view show while the text is finalised.
        if (live() && self->m_state == State::recording && !text.isEmpty())
            self->m_lastDraftText = text;
    };
    cb.onSttFinal = [self, live](const QString&) {
        if (!live())
            return;
        // The final transcript ends the progress view, and the overlay switches to the polishing
        // stage.
        self->stopTimer(self->m_sttProgTimer);
        self->m_overlay->showProcessing(QStringLiteral("整理中…"));
    };
    cb.onPolishPartial = [self, live](const QString& text) {
        if (live())
            self->m_overlay->showPolishStream(text, kPolishingHint);
    };
    // These two check the generation themselves, so a late answer is logged as dropped.
    cb.onDone = [self, myGen](const QString& fin, const QString& pol, bool reverted) {
        if (self)
            self->handleStreamFinal(myGen, fin, pol, reverted);
    };
    cb.onFail = [self, myGen] {
        if (self)
            self->handleStreamFail(myGen);
    };
    QString why;
    if (m_stream && LocalMode::active() && m_stream->unusable(&why)) {
        // No service to turn to: the session fails at its start and says so below.
        Log::i(QStringLiteral("语音会话=端上不可用(") + why + QStringLiteral("),本机模式不用服务器"));
    } else if (m_stream && m_stream->unusable(&why)) {
        // The on-device model failed once; the user keeps dictating through the service.
        Log::i(QStringLiteral("语音会话=端上不可用(") + why + QStringLiteral("),改用服务器流式 StreamSession"));
        m_stream = std::make_unique<StreamSession>();
    }
    // stream() builds the session on first use if none is left after the checks above.
    stream().start(std::move(cb));
}

void AppDelegate::startPrime(const QString& givenHint)
{
    QString hint = givenHint;
    // Said once per run, the first time it matters: a recording can be cancelled with Esc.
    if (hint.isEmpty() && !m_escNoteShown && Platform::get().session().isWayland()
        && Platform::get().backends().swallow == BackendChoice::Swallow::None) {
        m_escNoteShown = true;
        hint = QStringLiteral("Esc 也会传给当前窗口");
        Log::i(QStringLiteral("HOTKEY 此桌面不能单独拦下 Esc,已提示用户"));
    }
    // Each call replaces any pending prime, so only the latest hint can show.
    m_primeWork.cancel();
    const int myGen = *m_gen;
    QPointer<AppDelegate> self(this);
    // The recording view appears only after recPrimeSecs (0.35 s). A streaming session that
    // already has a draft by then skips it.
    m_primeWork = onMainAfter(recPrimeSecs, [self, myGen, hint] {
        if (!self || *self->m_gen != myGen || self->m_state != State::recording)
            return;
        if (self->m_streamingMode && !self->m_lastDraftText.isEmpty())
            return;
        // Cleared before drawing, so a later cancel has nothing left to cancel.
        self->m_primeWork = DelayedWork();
        std::function<float()> level;
        // The meter reads the session's level when streaming, and the recorder's averaged power
        // otherwise.
        if (self->m_streamingMode)
            level = [self] { return self && self->m_stream ? self->m_stream->level() : 0.0f; };
        else
            level = [self] { return self ? self->batchLevel() : 0.0f; };
        self->m_overlay->showRecording(level, hint);
    });
}

void AppDelegate::startRecCap()
{
    stopTimer(m_recCapTimer);
    m_recCapTimer = new QTimer(this);
    m_recCapTimer->setInterval(200);
    const QDateTime start = QDateTime::currentDateTime();
    // The timer ticks every 200 ms. At 12.3 s it draws 12.3/60 ≈ 0.205 with 47 s left. At 60 s it
    // stops and ends the recording itself.
    connect(m_recCapTimer, &QTimer::timeout, this, [this, start] {
        if (m_state != State::recording)
            return;
        const double elapsed = msSince(start) / 1000.0;
        m_overlay->updateRecordingProgress(elapsed / recCapSecs, std::max(0, int(recCapSecs - elapsed)));
        if (elapsed >= recCapSecs) {
            stopTimer(m_recCapTimer);
            Log::i(QStringLiteral("REC 录满 60s 自动停"));
            stopAndProcess(true);
        }
    });
    m_recCapTimer->start();
}

void AppDelegate::stopAndProcess(bool autoEnded)
{
    // The state changes first so the cap timer and prime stop. Capture itself continues until
    // finishCapture.
    setState(State::processing);
    const int myGen = *m_gen;
    if (!m_streamingMode)
        m_overlay->showProcessing(autoEnded ? QStringLiteral("已自动结束，识别中…") : QStringLiteral("识别中…"));
    else
        m_overlay->showSttPerfecting(m_lastDraftText, 0);
    QPointer<AppDelegate> self(this);
    // Stopping is delayed by recTailSecs (0.5 s) so the end of speech is still captured. An
    // auto-end after the cap has no tail.
    m_tailWork = onMainAfter(autoEnded ? 0 : recTailSecs, [self, myGen] {
        if (self)
            self->finishCapture(myGen);
    });
}

void AppDelegate::finishCapture(int myGen)
{
    // A cancel or new dictation during the tail bumps the generation or leaves processing, so this
    // capture is dropped.
    if (*m_gen != myGen || m_state != State::processing) {
        Log::i(QStringLiteral("兜尾期被打断,丢弃本次"));
        return;
    }
    m_tailWork = DelayedWork();
    if (!m_selftest)
        Sounds::play(QStringLiteral("Tink"));
    // The length runs from the recording's start to the end of the tail. It feeds the progress
    // estimate and the correction record.
    m_lastRecSecs = m_recStart ? msSince(*m_recStart) / 1000.0 : 0;
    if (m_streamingMode) {
        Log::i(QStringLiteral("STREAM finish → 发FINAL,等定稿+整理"));
        startSttProgress(m_lastRecSecs, myGen);
        stream().finish();
        return;
    }
    const std::optional<QByteArray> audio = m_recorder->stop();
    // An absent or empty recording fails with a 2-second message instead of going to the service.
    if (!audio || audio->isEmpty()) {
        Log::i(QStringLiteral("REC stop: 没录到声音(太短)"));
        failTo(QStringLiteral("没录到声音，再来一次"), 2.0);
        return;
    }
    Log::i(QStringLiteral("REC stop: audio=%1B → 识别中").arg(audio->size()));
    runBatchPipeline(myGen, *audio);
}

// The generation is checked when the step runs on the main thread, not when it is posted. A
// dictation cancelled in between therefore gets nothing.
std::function<void(std::function<void(AppDelegate&)>)> AppDelegate::onMainIfCurrent(int myGen)
{
    QPointer<AppDelegate> self(this);
    return [self, myGen](std::function<void(AppDelegate&)> fn) {
        onMain([self, myGen, fn = std::move(fn)] {
            if (self && *self->m_gen == myGen)
                fn(*self);
        });
    };
}

void AppDelegate::runBatchPipeline(int myGen, QByteArray audio)
{
    // The service calls and the shared generation counter are copied, so the background job never
    // touches this object. The counter's shared ownership keeps it valid even if the delegate is
    // destroyed.
    BatchService batch = m_batch;
    const std::shared_ptr<std::atomic<int>> gen = m_gen;
    auto onCurrent = onMainIfCurrent(myGen);
    onBackground([batch, myGen, audio, gen, onCurrent] {
        try {
            QDateTime t0 = QDateTime::currentDateTime();
            const QString raw = batch.transcribe(audio);
            const qint64 sttMs = msSince(t0);
            // Checked after each blocking call, because a cancel or new recording can happen while
            // the call waits.
            if (*gen != myGen) {
                Log::i(QStringLiteral("STT %1ms 但已被取消,丢弃").arg(sttMs));
                return;
            }
            if (blank(raw)) {
                Log::i(QStringLiteral("STT %1ms 空结果→没听清").arg(sttMs));
                onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("没听清，再说一遍"), 2.0); });
                return;
            }
            Log::i(QStringLiteral("STT %1ms ok len=%2").arg(sttMs).arg(graphemeCount(raw)));
            // The raw transcript is shown while polishing runs.
            onCurrent([raw](AppDelegate& d) { d.showMessage(QStringLiteral("🗣 "), raw, kPolishingHint, false); });
            t0 = QDateTime::currentDateTime();
            const QString pol = stripTail(batch.polish(raw));
            const qint64 polMs = msSince(t0);
            if (*gen != myGen) {
                Log::i(QStringLiteral("POLISH %1ms 但已被取消,丢弃").arg(polMs));
                return;
            }
            // Unlike runStreamFallback, an empty polish here is a failure and does not fall back
            // to the raw text.
            if (blank(pol)) {
                Log::i(QStringLiteral("POLISH %1ms 空结果→没听清(不进待确认)").arg(polMs));
                onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("没听清，再说一遍"), 2.0); });
                return;
            }
            Log::i(QStringLiteral("POLISH %1ms ok len=%2 → 待确认").arg(polMs).arg(graphemeCount(pol)));
            onCurrent([pol](AppDelegate& d) { d.enterReviewing(pol); });
        } catch (const AuthError&) {
            onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("登录失效，请重新登录"), 2.5); });
        } catch (const std::exception& e) {
            Log::i(QStringLiteral("ERR 网络: ") + QString::fromUtf8(e.what()));
            onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("网络不太好，再试一次"), 2.5); });
        }
    });
}

void AppDelegate::startSttProgress(double audioSecs, int myGen)
{
    stopTimer(m_sttProgTimer);
    m_sttProgTimer = new QTimer(this);
    m_sttProgTimer->setInterval(50);
    // The expected time is 22% of the audio length, at least 0.6 s. For 10 s of audio, expected is
    // 2.2 s. The bar reaches 0.425 at 1.1 s, 0.85 at 2.2 s, then creeps up to 0.85+0.1·(1−e⁻¹) ≈
    // 0.913 at 4.2 s. It never goes beyond 0.95.
    const double expected = std::max(audioSecs * 0.22, 0.6);
    const QDateTime start = QDateTime::currentDateTime();
    connect(m_sttProgTimer, &QTimer::timeout, this, [this, expected, start, myGen] {
        // A newer dictation or a cancel makes the timer stop itself.
        if (*m_gen != myGen) {
            stopTimer(m_sttProgTimer);
            return;
        }
        const double t = msSince(start) / 1000.0;
        const double f = t < expected ? 0.85 * t / expected : 0.85 + 0.1 * (1 - std::exp(-0.5 * (t - expected)));
        m_overlay->showSttPerfecting(m_lastDraftText, std::min(f, 0.95));
    });
    m_sttProgTimer->start();
}

void AppDelegate::handleStreamFinal(int gen, const QString& fin, const QString& pol, bool reverted)
{
    if (gen != *m_gen) {
        Log::i(QStringLiteral("STREAM done 但已被取消,丢弃"));
        return;
    }
    if (Platform::get().defaults().boolOr(QStringLiteral("tavi_debug_text"), false))
        Log::i(QStringLiteral("DIAG fin=「%1」 pol=「%2」 reverted=%3").arg(fin, pol, reverted ? "true" : "false"));
    // A server that skips "stt_final" must not leave the progress view redrawing over the result.
    stopTimer(m_sttProgTimer);
    // Kept for correctionRecord when the result is later filled in or cancelled.
    m_fbRaw = fin;
    m_fbPol = pol;
    m_fbReverted = reverted;
    // The polished text wins unless the session reverted it or it is empty. A reverted=true answer
    // with pol="Hi." yields fin.
    const QString result = (!reverted && !pol.isEmpty()) ? pol : fin;
    if (blank(result)) {
        Log::i(QStringLiteral("STREAM 空结果→没听清"));
        failTo(QStringLiteral("没听清，再说一遍"), 2.0);
        return;
    }
    Log::i(QStringLiteral("STREAM done 整理len=%1 reverted=%2 → 待确认").arg(graphemeCount(result)).arg(reverted ? "true" : "false"));
    enterReviewing(result);
}

void AppDelegate::handleStreamFail(int gen)
{
    if (gen != *m_gen)
        return;
    // Whatever the failure interrupted (the cap, the tail, the progress view) is over:
    // the fallback owns the dictation from here.
    setState(State::processing);
    m_tailWork.cancel();
    stopTimer(m_sttProgTimer);
    if (LocalMode::active()) {
        // The batch fallback is the service's; nothing of the audio leaves the machine.
        Log::i(QStringLiteral("LOCAL 端上识别失败,本机模式无兜底"));
        failTo(QStringLiteral("本机识别失败，再试一次"), 2.5);
        return;
    }
    // The audio the failed session buffered is sent for batch recognition. Without it there is
    // nothing left to retry.
    const std::optional<QByteArray> wav = stream().bufferedWav();
    if (!wav || wav->isEmpty()) {
        failTo(QStringLiteral("网络不太好，再试一次"), 2.5);
        return;
    }
    Log::i(QStringLiteral("STREAM 失败→批量兜底 wav=%1B").arg(wav->size()));
    showMessage(QString(), QStringLiteral("识别中…"), kPolishingHint, false);
    runStreamFallback(gen, *wav);
}

void AppDelegate::runStreamFallback(int myGen, QByteArray wav)
{
    BatchService batch = m_batch;
    const std::shared_ptr<std::atomic<int>> gen = m_gen;
    auto onCurrent = onMainIfCurrent(myGen);
    onBackground([batch, myGen, wav, gen, onCurrent] {
        try {
            const QString raw = batch.transcribe(wav);
            if (*gen != myGen)
                return;
            if (blank(raw)) {
                onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("没听清，再说一遍"), 2.0); });
                return;
            }
            const QString pol = stripTail(batch.polish(raw));
            if (*gen != myGen)
                return;
            // Unlike runBatchPipeline, an empty polish falls back to the raw transcript here.
            // Nothing is shown between the two calls.
            const QString result = pol.isEmpty() ? raw : pol;
            onCurrent([result](AppDelegate& d) { d.enterReviewing(result); });
        } catch (const AuthError&) {
            onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("登录失效，请重新登录"), 2.5); });
        } catch (const std::exception& e) {
            Log::i(QStringLiteral("ERR 网络: ") + QString::fromUtf8(e.what()));
            onCurrent([](AppDelegate& d) { d.failTo(QStringLiteral("网络不太好，再试一次"), 2.5); });
        }
    });
}

QJsonObject AppDelegate::correctionRecord(const QString& outcome, const QString& finalText, bool edited) const
{
    // The front application is read when the record is made, that is, at the moment of filling or
    // cancelling.
    const std::optional<RunningApp> front = Platform::get().workspace().frontmostApplication();
    return QJsonObject{
        {QStringLiteral("ts"), Feedback::timestamp()},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("raw"), m_fbRaw},
        {QStringLiteral("polished"), m_fbPol},
        {QStringLiteral("final"), finalText},
        {QStringLiteral("edited"), edited},
        {QStringLiteral("rerec"), m_fbRerec},
        {QStringLiteral("reverted"), m_fbReverted},
        {QStringLiteral("secs"), m_lastRecSecs},
        {QStringLiteral("app"), front ? front->bundleId : QString()},
    };
}

void AppDelegate::onEscape()
{
    cancelGestures();
    // In idle there is nothing to cancel. Esc only closes whatever message is up.
    if (m_state == State::idle) {
        m_overlay->hide();
        return;
    }
    Log::i(QStringLiteral("ESC 取消 state=") + stateName(m_state));
    // The self-test's made-up results must not reach the user's correction log.
    if (m_state == State::reviewing && !m_pendingText.isEmpty() && !m_selftest)
        Feedback::appendJSONL(correctionRecord(QStringLiteral("canceled"), QString(), false));
    trial(TrialEvent::canceled);
    // Bumped before capture is stopped, so callbacks fired by the stop see a stale generation and
    // drop their results.
    ++*m_gen;
    stopTimer(m_recCapTimer);
    stopTimer(m_sttProgTimer);
    m_primeWork.cancel();
    m_tailWork.cancel();
    // Only a live capture is stopped, by whichever mode started it. The recorder's audio is
    // discarded.
    if (m_state == State::recording || m_state == State::processing) {
        if (m_streamingMode)
            stream().cancel();
        else
            m_recorder->stop();
    }
    m_pendingText.clear();
    setState(State::idle);
    // A pending auto-hide is dropped so it cannot fire over the next dictation's view.
    m_hideWork.cancel();
    m_overlay->hide();
}

void AppDelegate::autoHide(double seconds)
{
    // Only one hide is pending at a time. A new message's delay replaces the older one.
    m_hideWork.cancel();
    QPointer<AppDelegate> self(this);
    m_hideWork = onMainAfter(seconds, [self] {
        if (self)
            self->m_overlay->hide();
    });
}
