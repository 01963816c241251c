/*
 * Exact, case-sensitive name test for the folders the watcher leaves unwatched.
 */
#include "FolderWatcher.h"

bool FolderWatcher::skipsFolder(const QString& name)
{
    return name == QLatin1String(".git") || name == QLatin1String("node_modules") || name == QLatin1String("__pycache__")
        || name == QLatin1String(".tavi");
}
