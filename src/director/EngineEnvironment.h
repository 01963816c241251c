#pragma once
#include <QProcessEnvironment>
#include <QStringList>

// What every child of the director starts with.
namespace EngineEnvironment {
// Beyond this many bytes of arguments a start could fail with E2BIG, or a long request
// could be cut; such a run is refused with a reason instead.
constexpr qsizetype kMaxArgBytes = 128 * 1024;

// The application's environment with PATH = the login shell's path + ":" + our own.
// The first call works out the shell's path (blocking): call it off the main thread.
QProcessEnvironment childEnvironment();
// The engine's: childEnvironment() with TAVI_TOKEN and TAVI_API_BASE from the defaults.
QProcessEnvironment engineEnvironment();
// Empty when the arguments fit; else why they do not.
QString tooLong(const QStringList& args);
// "~/.config/auto-iterate/engine" under the user's home.
QString deployDir();
} // namespace EngineEnvironment
