/*
 * Finds and loads the AAC encoder module once per process and hands out writers from its factory.
 * candidates lists the paths to try and open checks each by its ABI symbol. load keeps the first
 * path that passes, and loaded caches that result, or the joined reasons, behind a once flag for
 * create and preload.
 */
#include "AacModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <mutex>

namespace {
using Create = AacWriter* (*)();
using Abi = int (*)();

// Holds either a factory or, when no path worked, the reasons from every path tried.
struct Loaded {
    Create create = nullptr;
    QString problem;
};

QStringList candidates()
{
    const QString fromEnv = qEnvironmentVariable("TAVI_AAC_MODULE");
    // A set variable is the only candidate, so a bad path there is not rescued by the other
    // locations.
    if (!fromEnv.isEmpty())
        return {fromEnv};
    QStringList out;
    const QString name = QStringLiteral("libtavi_aac.so");
    // applicationDirPath needs an application object; without one, only the build path is tried.
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        out << appDir + "/" + name << QDir::cleanPath(appDir + "/../lib/TaviMac/" + name);
    }
    out << QStringLiteral(TAVI_AAC_BUILD_PATH);
    return out;
}

// The writer factory of the module at path, or null with the reason.
Create open(const QString& path, QString* problem, bool keep)
{
    if (!QFileInfo::exists(path)) {
        *problem = path + ": 不存在";
        return nullptr;
    }
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *problem = path + ": " + QString::fromLocal8Bit(dlerror());
        return nullptr;
    }
    auto abi = reinterpret_cast<Abi>(dlsym(handle, "tavi_aac_abi"));
    auto create = reinterpret_cast<Create>(dlsym(handle, "tavi_aac_writer_new"));
    // Both symbols must exist and the module's ABI number must equal this build's kAacWriterAbi.
    if (!abi || !create || abi() != kAacWriterAbi) {
        *problem = path + ": 不是本版本的 AAC 编码模块";
        dlclose(handle);
        return nullptr;
    }
    // A kept module stays loaded for the life of the process: writers made from it may be alive.
    if (!keep)
        dlclose(handle);
    return create;
}

Loaded load()
{
    Loaded result;
    QStringList tried;
    for (const QString& path : candidates()) {
        QString problem;
        // Kept loaded, because writers made from this factory need its code for as long as they
        // live.
        result.create = open(path, &problem, true);
        if (result.create)
            return result;
        tried << problem;
    }
    result.problem = QStringLiteral("AAC 编码模块无法加载 (") + tried.join(QStringLiteral("; ")) + ")";
    return result;
}

const Loaded& loaded()
{
    static std::once_flag once;
    static Loaded result;
    // The first caller does the loading and concurrent callers wait for it; a failed load is not
    // retried.
    std::call_once(once, [] { result = load(); });
    return result;
}
} // namespace

std::unique_ptr<AacWriter> AacModule::create(QString* error)
{
    const Loaded& l = loaded();
    if (!l.create) {
        if (error)
            *error = l.problem;
        return nullptr;
    }
    return std::unique_ptr<AacWriter>(l.create());
}

void AacModule::preload()
{
    (void)loaded();
}

bool AacModule::usable(const QString& path, QString* problem)
{
    QString why;
    // Opened only to check it, then closed again.
    const bool ok = open(path, &why, false) != nullptr;
    if (problem)
        *problem = why;
    return ok;
}
