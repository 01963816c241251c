/*
 * Checks a path an engine names against a list of allowed root folders, resolving links on both
 * sides before comparing.
 */
#include "EnginePathGuard.h"

#include <QDir>
#include <QFileInfo>

namespace EnginePathGuard {

std::optional<QString> check(const QString& path, const QStringList& roots, bool folderToo, QString* why)
{
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return refuse(QStringLiteral("不是绝对路径"));
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty())
        return refuse(QStringLiteral("不存在"));
    const QFileInfo target(real);
    if (!target.isFile() && !(folderToo && target.isDir()))
        return refuse(folderToo ? QStringLiteral("不是文件或文件夹") : QStringLiteral("不是普通文件"));
    for (const QString& root : roots) {
        // A root that does not exist is skipped rather than refusing the whole check.
        const QString r = QFileInfo(root).canonicalFilePath();
        if (r.isEmpty())
            continue;
        // A root itself is accepted only with folderToo; otherwise the path must lie below it, and
        // the added slash keeps /a/proj from matching /a/projX.
        if (real == r ? folderToo : real.startsWith(r + QLatin1Char('/')))
            return real;
    }
    return refuse(QStringLiteral("不在项目或体检文件夹里"));
}
} // namespace EnginePathGuard
