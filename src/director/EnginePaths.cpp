/*
 * Decides whether a path an engine names may be opened for the user.
 */
#include "EnginePaths.h"

#include <QDir>
#include <QFileInfo>

namespace EnginePaths {

bool openable(const QString& path, const QString& root, bool folders)
{
    if (path.isEmpty() || root.isEmpty())
        return false;
    // Relative paths are taken from `root`; both sides are resolved through links, so a link
    // leading outside root is refused.
    const QFileInfo target(QDir(root).absoluteFilePath(path));
    const QString real = target.canonicalFilePath();
    const QString base = QFileInfo(root).canonicalFilePath();
    if (real.isEmpty() || base.isEmpty())
        return false;
    if (!(real == base || real.startsWith(base + QLatin1Char('/'))))
        return false;
    const QFileInfo resolved(real);
    return resolved.isFile() || (folders && resolved.isDir());
}

} // namespace EnginePaths
