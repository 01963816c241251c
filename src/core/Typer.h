#pragma once
#include "platform/Pasteboard.h"

#include <QString>
#include <QtGlobal>

// Puts text into the focused application as a paste, and presses Return. Meant for a
// background thread: type() blocks its caller for about kPasteDelayMs plus the clipboard
// save (bounded by kSaveLimits), and the main thread must stay free to serve our own
// clipboard meanwhile.
//
// The user's clipboard is saved before a paste and put back kRestoreDelaySeconds after
// it. Pastes close together (a fill, then a quick reply) share one restore: it holds the
// clipboard from before the first of them and runs after the last.
namespace Typer {
constexpr int kPasteDelayMs = 40;
// On GNOME under Wayland mutter hands our X11 clipboard to Wayland applications, and it
// takes a while to see the clipboard change hands; a chord sent sooner pastes what was
// there before.
constexpr int kBridgedPasteDelayMs = 250;
constexpr double kRestoreDelaySeconds = 1.5;
constexpr PasteboardLimits kSaveLimits{64ll * 1024 * 1024, 1000, 3000};

// Pastes text and puts the user's clipboard back kRestoreDelaySeconds later. On a
// Wayland desktop where no key can be synthesised, the text is left on the clipboard for
// the user to paste. False whenever the chord was not sent.
bool type(const QString& text);
void pressReturn();
// The modifiers of the paste chord for a focused window of this class:
// Control, or Control+Shift in a terminal.
quint64 pasteFlags(const QString& windowClass);
// The clipboard step of type() and the key strokes, without the pause; benchmarks
// time it, type() calls it. Returns whether the chord was sent.
bool pasteNow(const QString& text, int pauseMs);
// The pause between the clipboard and the chord for the keys in use.
int pasteDelayMs();
// Whether a clipboard restore is waiting to run.
bool restorePending();
} // namespace Typer
