/*
 * Finds a terminal emulator and starts it in a folder. find narrows the search path to absolute
 * directories and tries each candidate through executable(). start checks that the folder exists,
 * then launches the terminal detached with arguments() and a copy of the environment with PWD set.
 * It returns an error text, or an empty string when the terminal started.
 */
#include "TerminalLauncher.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TerminalLauncher {
namespace {
QString executable(const QString& name, const QStringList& dirs)
{
    if (name.isEmpty())
        return {};
    // A name containing a slash is treated as a path and is not searched for; it must be absolute,
    // a file and executable.
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo f(name);
        return f.isAbsolute() && f.isFile() && f.isExecutable() ? name : QString();
    }
    // With no absolute directories left, nothing is searched, so an empty or all-relative PATH
    // finds no terminal by name.
    return dirs.isEmpty() ? QString() : QStandardPaths::findExecutable(name, dirs);
}
} // namespace

QString find(const QString& terminalEnv, const QString& searchPath)
{
    QStringList dirs;
    // Relative entries such as "." are dropped, so the result does not depend on the current
    // directory.
    for (const QString& d : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QFileInfo(d).isAbsolute())
            dirs.append(d);
    }
    // The order is the precedence. A blank $TERMINAL trims to empty and is skipped by
    // executable().
    for (const QString& name : {terminalEnv.trimmed(), QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")}) {
        const QString found = executable(name, dirs);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

QStringList arguments(const QString& program) { return {QStringLiteral("-e"), program}; }

QString start(const QString& terminal, const QString& folder, const QString& program, const QProcessEnvironment& env)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("这个目录已经不在了:") + folder;
    QProcess p;
    p.setProgram(terminal);
    p.setArguments(arguments(program));
    p.setWorkingDirectory(folder);
    QProcessEnvironment e = env;
    // A terminal that reads PWD (to name its tab or start its shell) sees the folder.
    e.insert(QStringLiteral("PWD"), folder);
    p.setProcessEnvironment(e);
    // Stdin is the null device, so the detached terminal inherits no input from this process.
    p.setStandardInputFile(QProcess::nullDevice());
    if (!p.startDetached())
        return QStringLiteral("终端没能打开(%1):%2").arg(terminal, p.errorString());
    return {};
}

QString notFoundText()
{
    return QStringLiteral("没找到可用的终端程序。请安装一个终端(比如 xterm),或把环境变量 TERMINAL 设成你用的终端。");
}
} // namespace TerminalLauncher
