#pragma once
#include <QString>

// Short cues. Our own sounds live in resources/sounds as <name>.wav.
namespace Sounds {
// Plays the named sound on the main thread without waiting for it or for the audio
// server; silent when TAVI_SELFTEST is "1" and when no such sound exists. A sound the
// platform could not play is logged ("SOUND ...") and otherwise ignored.
void play(const QString& name);
// The file of a named sound, or empty when there is none.
QString file(const QString& name);
} // namespace Sounds
