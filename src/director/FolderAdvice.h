#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Warnings about a folder chosen for a project: a private folder of the user's (home,
// desktop, documents…), Chinese characters or spaces in its name.
namespace FolderAdvice {
// (path, label) of the user's own folders, from the desktop's folder settings
// (often named 桌面/文档/下载).
QList<QPair<QString, QString>> privateFolders(const QString& home);
// The warnings for `folder`, in order; empty when it is fine.
QStringList warnings(const QString& folder, const QList<QPair<QString, QString>>& privateFolders);
} // namespace FolderAdvice
