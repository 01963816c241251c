#include "Typer.h"
#include "Dispatch.h"
#include "Log.h"
#include "Terminals.h"
#include "TextLength.h"

#include "platform/KeyEvent.h"
#include "platform/Platform.h"

#include <QThread>

namespace {
QString orUnknown(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("?") : s;
}

void restoreLater(const PasteboardContents& saved, const QString& pasted)
{
    onMainAfter(Typer::kRestoreDelaySeconds, [saved, pasted] {
        Pasteboard& pb = Platform::get().pasteboard();
        // The user copied something else meanwhile: theirs wins over the old clipboard.
        if (pb.text() != pasted) {
            Log::i(QStringLiteral("PASTE 剪贴板已被改动,不恢复"));
            return;
        }
        pb.clear();
        if (!saved.isEmpty())
            pb.restore(saved);
    });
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
    if (!p.permissions().accessibilityTrusted()) {
        Log::i(QStringLiteral("PASTE 失败:无辅助功能权限"));
        return false;
    }
    const std::optional<RunningApp> app = p.workspace().frontmostApplication();
    Log::i(QStringLiteral("PASTE → %1/%2 len=%3")
               .arg(orUnknown(app ? app->localizedName : QString()), orUnknown(app ? app->bundleId : QString()))
               .arg(graphemeCount(text)));

    Pasteboard& pb = p.pasteboard();
    const PasteboardContents saved = pb.save();
    pb.clear();
    pb.setText(text);
    if (pauseMs > 0)
        QThread::msleep(pauseMs);

    KeySynth& keys = p.keySynth();
    const quint64 flags = pasteFlags(app ? app->bundleId : QString());
    // An event that cannot be posted is skipped, as there is no one to tell.
    keys.post(KeyCode::V, true, flags);
    keys.post(KeyCode::V, false, flags);
    restoreLater(saved, text);
    return true;
}

void Typer::type(const QString& text)
{
    pasteNow(text, kPasteDelayMs);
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
