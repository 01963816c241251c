#include "Typer.h"
#include "Dispatch.h"
#include "Log.h"
#include "Terminals.h"
#include "TextLength.h"

#include "platform/KeyEvent.h"
#include "platform/Platform.h"

#include <QMutex>
#include <QThread>
#include <optional>

namespace {
// The one restore that is owed to the user.
struct PendingRestore {
    PasteboardSave saved; // the clipboard from before the first paste of a run
    QString pasted;       // what the last paste of the run put there
    DelayedWork timer;
    quint64 id = 0;
};

QMutex g_pasteMutex; // one paste at a time: each reads what the one before left
QMutex g_pendingMutex;
std::optional<PendingRestore> g_pending;
quint64 g_lastId = 0;

QString orUnknown(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("?") : s;
}

std::optional<PendingRestore> takePending()
{
    QMutexLocker l(&g_pendingMutex);
    std::optional<PendingRestore> p = std::move(g_pending);
    g_pending.reset();
    if (p)
        p->timer.cancel();
    return p;
}

void restoreNow(quint64 id)
{
    std::optional<PendingRestore> p;
    {
        QMutexLocker l(&g_pendingMutex);
        if (!g_pending || g_pending->id != id)
            return;
        p = std::move(g_pending);
        g_pending.reset();
    }
    Pasteboard& pb = Platform::get().pasteboard();
    // The user copied something else meanwhile: theirs wins over the old clipboard.
    if (!pb.holdsText(p->pasted)) {
        Log::i(QStringLiteral("PASTE 剪贴板已被改动,不恢复"));
        return;
    }
    // What was there is unknown: putting back nothing would be a loss of our making.
    if (!p->saved.ok) {
        Log::i(QStringLiteral("PASTE 剪贴板未能保存,不恢复"));
        return;
    }
    const bool ok = p->saved.contents.isEmpty() ? pb.clear() : pb.restore(p->saved.contents);
    if (!ok)
        Log::i(QStringLiteral("PASTE 剪贴板恢复失败"));
}

void scheduleRestore(PasteboardSave saved, const QString& pasted)
{
    QMutexLocker l(&g_pendingMutex);
    const quint64 id = ++g_lastId;
    DelayedWork timer = onMainAfter(Typer::kRestoreDelaySeconds, [id] { restoreNow(id); });
    g_pending = PendingRestore{std::move(saved), pasted, timer, id};
}

void logSave(const PasteboardSave& saved)
{
    if (!saved.ok)
        Log::i(QStringLiteral("PASTE 剪贴板读取失败(%1),粘贴后不恢复").arg(saved.error));
    else if (!saved.leftOut.isEmpty())
        Log::i(QStringLiteral("PASTE 剪贴板超过 %1MB,只保存放得下的部分,略去:%2")
                   .arg(Typer::kSaveLimits.maxBytes / (1024 * 1024))
                   .arg(saved.leftOut.join(QStringLiteral("、"))));
}
} // namespace

quint64 Typer::pasteFlags(const QString& windowClass)
{
    return Terminals::isTerminal(windowClass) ? (KeyFlag::Control | KeyFlag::Shift) : KeyFlag::Control;
}

bool Typer::pasteNow(const QString& text, int pauseMs)
{
    Platform& p = Platform::get();
    if (text.isEmpty())
        return false;
    if (p.session().isWayland() && !p.keySynth().available()) {
        // Nothing on this desktop can press Ctrl+V: the text waits on the clipboard for the
        // user, and an old restore must not take it away from under them.
        QMutexLocker paste(&g_pasteMutex);
        takePending();
        const bool put = p.pasteboard().setText(text);
        Log::i(put ? QStringLiteral("PASTE 无法模拟按键,文字留在剪贴板 len=%1").arg(graphemeCount(text))
                   : QStringLiteral("PASTE 失败:无法模拟按键,剪贴板也写不进"));
        return false;
    }
    if (!p.permissions().accessibilityTrusted()) {
        Log::i(QStringLiteral("PASTE 失败:无辅助功能权限"));
        return false;
    }
    QMutexLocker paste(&g_pasteMutex);
    const std::optional<RunningApp> app = p.workspace().frontmostApplication();
    Log::i(QStringLiteral("PASTE → %1/%2 len=%3")
               .arg(orUnknown(app ? app->localizedName : QString()), orUnknown(app ? app->bundleId : QString()))
               .arg(graphemeCount(text)));

    Pasteboard& pb = p.pasteboard();
    // A paste shortly after another finds our own text there: what the user had is the
    // clipboard saved before the first one.
    std::optional<PendingRestore> earlier = takePending();
    const bool continuing = earlier && pb.holdsText(earlier->pasted);
    PasteboardSave saved;
    if (continuing) {
        saved = std::move(earlier->saved);
    } else {
        saved = pb.save(kSaveLimits);
        logSave(saved);
    }

    if (!pb.setText(text)) {
        // The chord would paste whatever is on the clipboard instead of our text.
        Log::i(QStringLiteral("PASTE 失败:剪贴板写入失败"));
        if (continuing)
            scheduleRestore(std::move(saved), earlier->pasted);
        return false;
    }
    if (pauseMs > 0)
        QThread::msleep(pauseMs);

    KeySynth& keys = p.keySynth();
    const quint64 flags = pasteFlags(app ? app->bundleId : QString());
    // An event that cannot be posted is skipped, as there is no one to tell.
    const bool down = keys.post(KeyCode::V, true, flags);
    const bool up = keys.post(KeyCode::V, false, flags);
    scheduleRestore(std::move(saved), text);
    return down && up;
}

int Typer::pasteDelayMs()
{
    const BackendChoice& b = Platform::get().backends();
    return b.synth == BackendChoice::Synth::MutterRemoteDesktop && b.clipboard == BackendChoice::Clipboard::X11
        ? kBridgedPasteDelayMs
        : kPasteDelayMs;
}

bool Typer::type(const QString& text)
{
    return pasteNow(text, pasteDelayMs());
}

bool Typer::restorePending()
{
    QMutexLocker l(&g_pendingMutex);
    return g_pending.has_value();
}

void Typer::pressReturn()
{
    Platform& p = Platform::get();
    if (!p.permissions().accessibilityTrusted()) {
        Log::i(QStringLiteral("RETURN 失败:无辅助功能权限"));
        return;
    }
    p.keySynth().post(KeyCode::Return, true, 0);
    p.keySynth().post(KeyCode::Return, false, 0);
}
