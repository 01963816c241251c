/*
 * Copies the engine's Python scripts, the UI tester folder, the elemscan probe and two mp-tools
 * files from the resources into the deploy folder, each through copyInPlace. deploy walks the
 * sources and skips absent ones, and bundledElemscan picks which probe is shipped. Failures are
 * logged per file and the remaining copies go on.
 */
#include "EngineDeployer.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace EngineDeployer {
namespace {
bool copyInPlace(const QString& from, const QString& to, QFile::Permissions extra = {})
{
    QFile src(from);
    if (!src.open(QIODevice::ReadOnly)) {
        Log::i(QStringLiteral("DIRECTOR 部署读不了 %1: %2").arg(from, src.errorString()));
        return false;
    }
    // The temporary name carries the process id, so two running copies of the application never
    // write the same temporary file; it sits in the target's folder, so the rename stays within
    // one file system.
    const QString tmp = to + QStringLiteral(".tmp-") + QString::number(::getpid());
    QFile::remove(tmp);
    QFile dst(tmp);
    if (!dst.open(QIODevice::WriteOnly) || dst.write(src.readAll()) < 0 || !dst.flush()) {
        Log::i(QStringLiteral("DIRECTOR 部署写不了 %1: %2").arg(to, dst.errorString()));
        dst.close();
        QFile::remove(tmp);
        return false;
    }
    // The copy gets the source's permissions plus any `extra` bits before the rename, so the file
    // never appears in place without them.
    dst.setPermissions(QFileInfo(from).permissions() | extra);
    dst.close();
    // rename replaces the target in one step; on failure the temporary is removed and the old file
    // stays as it was.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(to).constData()) != 0) {
        Log::i(QStringLiteral("DIRECTOR 部署改名失败 %1").arg(to));
        QFile::remove(tmp);
        return false;
    }
    return true;
}

bool isProgram(const QString& path)
{
    const QFileInfo f(path);
    return f.isFile() && f.isExecutable();
}

void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    const QDir src(from);
    // Hidden files are included, __pycache__ folders are skipped at every depth, and one failed
    // file copy does not stop the others.
    for (const QFileInfo& f : src.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (f.isDir() && f.fileName() == QLatin1String("__pycache__"))
            continue;
        if (f.isDir())
            copyTree(f.filePath(), to + QLatin1Char('/') + f.fileName());
        else
            copyInPlace(f.filePath(), to + QLatin1Char('/') + f.fileName());
    }
}
} // namespace

void deploy(const QString& resources, const QString& deployDir)
{
    const QString engine = resources + QStringLiteral("/engine");
    if (!QDir().mkpath(deployDir)) {
        Log::i(QStringLiteral("DIRECTOR 建不了引擎文件夹 %1").arg(deployDir));
        return;
    }
    for (const QFileInfo& f : QDir(engine).entryInfoList({QStringLiteral("*.py")}, QDir::Files))
        copyInPlace(f.filePath(), deployDir + QLatin1Char('/') + f.fileName());
    if (QFileInfo(engine + QStringLiteral("/uitester")).isDir())
        copyTree(engine + QStringLiteral("/uitester"), deployDir + QStringLiteral("/uitester"));
    // The test scripts look for the probe beside themselves; a build keeps it beside the binary.
    const QString probe = bundledElemscan(resources);
    if (probe.isEmpty()) {
        Log::i(QStringLiteral("DIRECTOR 没有 elemscan 可部署"));
    } else {
        QDir().mkpath(deployDir + QStringLiteral("/uitester"));
        const auto exec = QFile::ExeOwner | QFile::ExeUser | QFile::ReadOwner | QFile::ReadUser;
        copyInPlace(probe, deployDir + QStringLiteral("/uitester/elemscan"), exec);
    }
    const QString tools = engine + QStringLiteral("/mp-tools");
    if (QFileInfo(tools).isDir()) {
        // mp-tools goes beside the engine folder, not into it: for ~/.config/auto-iterate/engine
        // that is ~/.config/auto-iterate/mp-tools.
        const QString target = QFileInfo(deployDir).dir().filePath(QStringLiteral("mp-tools"));
        QDir().mkpath(target);
        for (const char* name : {"run-acceptance.js", "package.json"}) {
            const QString src = tools + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo::exists(src))
                copyInPlace(src, target + QLatin1Char('/') + QLatin1String(name));
        }
    }
}
QString bundledElemscan(const QString& resources)
{
    const QString among = resources + QStringLiteral("/engine/uitester/elemscan");
    if (isProgram(among))
        return among;
    // The binary's folder is known only once a QCoreApplication exists; without one, only the copy
    // among the resources counts.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/elemscan");
        if (isProgram(beside))
            return beside;
    }
    return {};
}
} // namespace EngineDeployer
