#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Opens a terminal window in a folder running one program. The folder is the terminal's
// working directory and the program an argument of its own: no shell ever reads either,
// so a folder named with quotes or "$(…)" is only a name.
namespace TerminalLauncher {
// The terminal to start: `terminalEnv` ($TERMINAL) when it names an executable (a path,
// or a name on `searchPath`), else x-terminal-emulator, else xterm; empty when none.
QString find(const QString& terminalEnv, const QString& searchPath);
// The terminal's arguments that run `program` in it.
QStringList arguments(const QString& program);
// Starts `terminal` detached in `folder` with `env`: empty when started, else why not.
QString start(const QString& terminal, const QString& folder, const QString& program, const QProcessEnvironment& env);
// The sentence for the user when find() found nothing.
QString notFoundText();
} // namespace TerminalLauncher
