#pragma once
#include <QString>

// Paths that an engine names for the user to open.
namespace EnginePaths {
// True when `path` is an existing regular file (or, with `folders`, a folder) inside `root`
// once links are resolved; an engine's word alone opens nothing elsewhere.
bool openable(const QString& path, const QString& root, bool folders);
} // namespace EnginePaths
