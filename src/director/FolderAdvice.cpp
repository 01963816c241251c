/*
 * Lists the user's private folders and warns when a chosen project folder is one of them or has a
 * name with Han characters or spaces.
 */
#include "FolderAdvice.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace FolderAdvice {

QList<QPair<QString, QString>> privateFolders(const QString& home)
{
    // The home comes first; the loop below compares each standard location against it to skip ones
    // that report the home.
    QList<QPair<QString, QString>> out{{QDir::cleanPath(home), QStringLiteral("你的个人主目录")}};
    const QList<QPair<QStandardPaths::StandardLocation, QString>> kinds{
        {QStandardPaths::DesktopLocation, QStringLiteral("桌面")},     {QStandardPaths::DocumentsLocation, QStringLiteral("文稿")},
        {QStandardPaths::DownloadLocation, QStringLiteral("下载")},    {QStandardPaths::MoviesLocation, QStringLiteral("影片")},
        {QStandardPaths::PicturesLocation, QStringLiteral("图片")},    {QStandardPaths::MusicLocation, QStringLiteral("音乐")}};
    for (const auto& [kind, label] : kinds) {
        const QString p = QDir::cleanPath(QStandardPaths::writableLocation(kind));
        // A desktop without that folder set reports the home itself.
        if (!p.isEmpty() && p != out.first().first)
            out.append({p, label});
    }
    return out;
}

QStringList warnings(const QString& folder, const QList<QPair<QString, QString>>& privateFolders)
{
    QStringList out;
    const QString clean = QDir::cleanPath(folder);
    for (const auto& [path, label] : privateFolders) {
        // Matching is exact after cleanPath: a new subfolder of the desktop draws no
        // private-folder warning, only the name checks.
        if (clean == path) {
            out << QStringLiteral("• 你选的是「") + label
                    + QStringLiteral("」——这里有你很多私人文件,AI 干活会把项目文件直接堆进来,又乱又怕误改。强烈建议在里面单独建个空文件夹。");
            // The advice is a new folder inside it: its own name does not matter.
            return out;
        }
    }
    // Both name checks can apply: a folder named 我的 app gets the Han warning and then the space
    // warning.
    const QString name = QFileInfo(clean).fileName();
    // The pattern is static, so it is compiled once.
    static const QRegularExpression kHan(QStringLiteral("\\p{Han}"));
    if (name.contains(kHan))
        out << QStringLiteral("• 文件夹名「") + name + QStringLiteral("」带中文。不少编程工具碰中文路径会出错,建议改成英文。");
    if (name.contains(QLatin1Char(' ')))
        out << QStringLiteral("• 文件夹名「") + name + QStringLiteral("」带空格。命令行工具碰空格路径容易出问题,建议用 - 或 _ 代替。");
    return out;
}
} // namespace FolderAdvice
