#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// Paths an engine names are opened only when they point where the engine may write:
// inside the project or the test folder, after following links, and existing.
namespace EnginePathGuard {
// The resolved path when `path` is an existing regular file (or, with `folderToo`, a
// folder) inside one of `roots`; else nothing, with the reason in *why.
std::optional<QString> check(const QString& path, const QStringList& roots, bool folderToo, QString* why);
} // namespace EnginePathGuard
