#pragma once
#include <QString>
#include <QtGlobal>

// Puts text into the focused application as a paste, and presses Return. Callable from
// any thread; type() blocks its caller for about kPasteDelayMs.
namespace Typer {
constexpr int kPasteDelayMs = 40;
constexpr double kRestoreDelaySeconds = 1.5;

// Pastes text and puts the user's clipboard back kRestoreDelaySeconds later.
void type(const QString& text);
void pressReturn();
// The modifiers of the paste chord for a focused window of this class:
// Control, or Control+Shift in a terminal.
quint64 pasteFlags(const QString& windowClass);
// The clipboard step of type() and the key strokes, without the pause; benchmarks
// time it, type() calls it. Returns whether the text went out.
bool pasteNow(const QString& text, int pauseMs);
} // namespace Typer
