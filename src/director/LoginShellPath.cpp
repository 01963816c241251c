/*
 * Works out the search path of the user's login shell once per process and joins it ahead of the
 * application's own PATH. discover runs the shell and reads the value after a marker, falling back
 * to a fixed path when that fails; cached guards the single result with a mutex.
 */
#include "LoginShellPath.h"

#include "ProcessGroup.h"
#include "platform/Platform.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>

namespace LoginShellPath {
namespace {
const QByteArray kMarker = "__TAVI_PATH__=";
}

QString shellFor(const QString& envShell)
{
    const QFileInfo f(envShell);
    if (f.isAbsolute() && f.isFile() && f.isExecutable())
        return envShell;
    return QStringLiteral("/bin/sh");
}

QString fallback(const QString& home)
{
    return home + QStringLiteral("/.local/bin:/usr/local/bin:/usr/bin:/bin");
}

QString discover(const QString& shell, const QString& home, int timeoutMs)
{
    QProcess p;
    // The profile read is the one of the home we run for.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    ProcessGroup::ownGroup(p);
    // The printf starts with a newline, so the marker begins a fresh line even after profile
    // output that lacks one.
    p.start(shell, {QStringLiteral("-lc"), QStringLiteral("printf '\\n%s%s\\n' '") + QString::fromLatin1(kMarker)
                                               + QStringLiteral("' \"$PATH\"")});
    if (!p.waitForStarted(timeoutMs))
        return fallback(home);
    if (!p.waitForFinished(timeoutMs)) {
        ProcessGroup::killGroup(p.processId());
        p.waitForFinished(1000);
        return fallback(home);
    }
    const QByteArray out = p.readAllStandardOutput();
    // The last marker is taken and the value stops at its newline, so output before or after it is
    // ignored.
    const qsizetype at = out.lastIndexOf(kMarker);
    if (at < 0)
        return fallback(home);
    QByteArray value = out.mid(at + kMarker.size());
    value = value.left(value.indexOf('\n') < 0 ? value.size() : value.indexOf('\n')).trimmed();
    const QString path = QString::fromUtf8(value);
    return path.contains(QLatin1Char('/')) ? path : fallback(home);
}

QString cached()
{
    static QMutex mutex;
    static QString value;
    QMutexLocker lock(&mutex);
    // The lock is held during discovery, so concurrent first callers wait for one result rather
    // than each running the shell.
    if (value.isEmpty()) {
        value = discover(shellFor(qEnvironmentVariable("SHELL")), Platform::get().paths().home());
    }
    return value;
}

QString childPath(const QString& shellPath, const QString& appPath)
{
    return shellPath + QLatin1Char(':') + appPath;
}
} // namespace LoginShellPath
