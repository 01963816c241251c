#pragma once
#include <QString>

// The search path of the user's login shell, so engines find agents installed by the
// user's profile (npm's global folder, ~/.local/bin). Blocking: call off the main thread.
namespace LoginShellPath {
// The user's $SHELL when it is an absolute path to an executable, else /bin/sh.
QString shellFor(const QString& envShell);
// "~/.local/bin:/usr/local/bin:/usr/bin:/bin" with the home expanded.
QString fallback(const QString& home);
// Runs `shell -lc` printing PATH after a marker (profiles may print noise first; fish
// joins its list with colons in a quoted expansion); the fallback after `timeoutMs`,
// when the shell cannot start, or when the result holds no "/".
QString discover(const QString& shell, const QString& home, int timeoutMs = 5000);
// The process-wide cached result for $SHELL; the first call does the discovery.
QString cached();
// PATH for every child of the director: the shell's path, then the application's own.
QString childPath(const QString& shellPath, const QString& appPath);
} // namespace LoginShellPath
