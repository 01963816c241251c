// What the user does with a result: tap to fill, double tap to fill and send, hold to
// say it again.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/TextLength.h"
#include "core/Typer.h"
#include "platform/Platform.h"
#include "ui/OverlayController.h"
#include "userdata/Feedback.h"
#include "userdata/Store.h"

#include <QPointer>
#include <QTimer>
#include <thread>

namespace {
// Where no key can be pressed for the user, the result waits on the clipboard.
constexpr const char* kCopiedHint = "已复制，按 Ctrl+V 粘贴";
// Seconds the copied hint stays up before autoHide takes the overlay down again.
constexpr double kCopiedHintSecs = 4.0;

// Starts a single-shot timer owned by parent that runs fn once after the given seconds. The
// callback runs in parent's context, so it is dropped if parent is destroyed first. The interval
// is cut to whole milliseconds, so 0.25 becomes 250.
QTimer* oneShot(QObject* parent, double seconds, std::function<void()> fn)
{
    auto* t = new QTimer(parent);
    t->setSingleShot(true);
    t->setInterval(int(seconds * 1000));
    QObject::connect(t, &QTimer::timeout, parent, std::move(fn));
    t->start();
    return t;
}
} // namespace

// A hotkey press while a result is under review. If the single-tap timer from the previous release
// is still pending, this press is the second tap of a double tap. Otherwise it arms a hold timer,
// which re-records if the result is still being reviewed when holdThreshold runs out.
void AppDelegate::reviewGestureDown()
{
    // Second tap inside doubleTapWindow: clear every gesture state and fill the result, then press
    // Return.
    if (m_singleTapTimer) {
        stopTimer(m_singleTapTimer);
        stopTimer(m_holdTimer);
        m_holdFired = false;
        m_reviewArmed = false;
        confirmType(true);
        return;
    }
    m_reviewArmed = true;
    m_holdFired = false;
    stopTimer(m_holdTimer);
    m_holdTimer = oneShot(this, holdThreshold, [this] {
        if (m_state != State::reviewing)
            return;
        // Setting m_holdFired here tells the coming hotkeyUp that this press was a hold, so the
        // release does not start a tap.
        m_holdFired = true;
        stopTimer(m_holdTimer);
        reRecord();
    });
}

// Acts only on releases that reviewGestureDown armed. A release before the hold fired opens the
// double-tap window. If no second press arrives in time, the result is filled without sending.
void AppDelegate::hotkeyUp()
{
    if (!m_reviewArmed)
        return;
    m_reviewArmed = false;
    stopTimer(m_holdTimer);
    // The hold already started a new recording, so this release has nothing left to confirm.
    if (m_holdFired) {
        m_holdFired = false;
        return;
    }
    stopTimer(m_singleTapTimer);
    m_singleTapTimer = oneShot(this, doubleTapWindow, [this] {
        stopTimer(m_singleTapTimer);
        confirmType(false);
    });
}

void AppDelegate::cancelGestures()
{
    stopTimer(m_holdTimer);
    stopTimer(m_singleTapTimer);
    m_reviewArmed = false;
    m_holdFired = false;
}

void AppDelegate::confirmType(bool send)
{
    cancelGestures();
    const QString text = m_pendingText;
    // Raising the generation makes callbacks queued for the old result, such as the copied-hint
    // lambda below, stand down.
    ++*m_gen;
    m_pendingText.clear();
    setState(State::idle);
    m_hideWork.cancel();
    m_overlay->hide();
    // An empty result types nothing and records no statistics or feedback.
    if (text.isEmpty()) {
        Log::i(QStringLiteral("CONFIRM 空文本,跳过"));
        return;
    }
    // In self-test only the kind of confirmation is noted; nothing is typed or recorded.
    if (m_selftest) {
        m_stLastConfirm = send ? QStringLiteral("send") : QStringLiteral("fill");
        Log::i(QStringLiteral("SELFTEST confirm=") + m_stLastConfirm);
        return;
    }
    Log::i(QStringLiteral("CONFIRM 填入%1 len=%2").arg(send ? QStringLiteral("并发送") : QString()).arg(graphemeCount(text)));
    trial(send ? TrialEvent::sent : TrialEvent::filled);
    Feedback::appendJSONL(correctionRecord(send ? QStringLiteral("sent") : QStringLiteral("filled"), text, text != m_fbPol));
    // After at least one re-record, a discarded text that differs from the accepted one is logged
    // as a correction pair.
    if (m_fbRerec > 0 && !m_fbDiscarded.isEmpty() && m_fbDiscarded != text)
        Feedback::correction(m_fbDiscarded, text, QStringLiteral("rerec"));
    Feedback::uploadPending();
    Store::record(int(graphemeCount(text)), m_lastRecSecs, text);
    QPointer<AppDelegate> self(this);
    const int myGen = *m_gen;
    onBackground([text, send, self, myGen] {
        // If typing fails on Wayland with no key synthesis available, the user is shown the copied
        // hint instead. Return is not pressed in that case.
        if (!Typer::type(text) && Platform::get().session().isWayland() && !Platform::get().keySynth().available()) {
            onMain([self, text, myGen] {
                // Only while nothing new has started since.
                if (!self || *self->m_gen != myGen || self->m_state != State::idle)
                    return;
                self->m_overlay->showResult(text, QString(), QString::fromUtf8(kCopiedHint), false);
                self->autoHide(kCopiedHintSecs);
            });
            return;
        }
        if (send) {
            // A 140 ms pause separates the typed text from the Return key press.
            std::this_thread::sleep_for(std::chrono::milliseconds(140));
            Typer::pressReturn();
        }
    });
}

// Drops the pending result and starts a fresh recording, in streaming or recorder mode, with the
// state set to recording. m_fbRerec counts re-records for the correction check in confirmType.
void AppDelegate::reRecord()
{
    cancelGestures();
    m_primeWork.cancel();
    m_tailWork.cancel();
    ++*m_gen;
    // Only a non-empty result replaces m_fbDiscarded, so a second re-record made before any new
    // text keeps the earlier one.
    if (!m_pendingText.isEmpty())
        m_fbDiscarded = m_pendingText;
    m_pendingText.clear();
    m_lastDraftText.clear();
    m_hideWork.cancel();
    if (!m_selftest) {
        if (m_streamingMode) {
            stream().cancel();
            startStreamSession();
        } else {
            m_recorder->start();
        }
    }
    setState(State::recording);
    m_recStart = QDateTime::currentDateTime();
    trial(TrialEvent::reRecorded);
    ++m_fbRerec;
    Log::i(QStringLiteral("RE-REC 按住重录"));
    if (!m_selftest) {
        m_overlay->showPreparing(QStringLiteral("准备中…"));
        startPrime(QStringLiteral("重新说一遍你要的内容"));
        startRecCap();
    }
}

// Trims whitespace, then chops every trailing full stop: ideographic (U+3002), ASCII '.' or
// fullwidth (U+FF0E). For example, "好的。。 " becomes "好的", and "..." becomes empty.
QString AppDelegate::stripTail(const QString& s)
{
    QString t = s.trimmed();
    while (!t.isEmpty() && (t.endsWith(QChar(0x3002)) || t.endsWith('.') || t.endsWith(QChar(0xFF0E))))
        t.chop(1);
    return t;
}
