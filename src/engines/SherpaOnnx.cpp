/*
 * Loads the sherpa-onnx C API library at runtime with dlopen, resolves a fixed table of entry
 * points and rejects any copy whose reported version is not SherpaOnnxApi::kVersion. candidateDirs
 * gives the search order, open makes one attempt, load walks the candidates, and loaded caches the
 * first outcome, success or failure, for the life of the process. api and libraryPath read that
 * cache; usable probes a path with the same checks without keeping it.
 */
#include "SherpaOnnx.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <mutex>

#ifndef TAVI_SHERPA_BUILD_DIR
#define TAVI_SHERPA_BUILD_DIR ""
#endif
#ifndef TAVI_SILERO_BUILD_PATH
#define TAVI_SILERO_BUILD_PATH ""
#endif

namespace {
const char kLibrary[] = "libsherpa-onnx-c-api.so";

// The outcome of one attempt: the functions and path when ok, otherwise the joined reasons in
// problem.
struct Loaded {
    SherpaOnnxApi::Functions functions {};
    bool ok = false;
    QString path;
    QString problem;
};

// Order matters because load takes the first directory that works: environment override, the
// executable's folder, ../lib/TaviMac beside it, then the build-time folder. Without an
// application object the two executable-relative entries are skipped; removeDuplicates keeps the
// earliest copy.
QStringList candidateDirs()
{
    QStringList out;
    const QString fromEnv = qEnvironmentVariable("TAVI_SHERPA_ONNX_DIR");
    if (!fromEnv.isEmpty())
        out << fromEnv;
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        out << appDir << QDir::cleanPath(appDir + "/../lib/TaviMac");
    }
    const QString built = QStringLiteral(TAVI_SHERPA_BUILD_DIR);
    if (!built.isEmpty())
        out << built;
    out.removeDuplicates();
    return out;
}

// Every symbol is looked up even after a miss, so the reported problem names all absent functions
// at once rather than only the first.
template <typename F>
bool resolve(void* handle, const char* name, F* slot, QStringList* missing)
{
    *slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!*slot)
        *missing << QString::fromLatin1(name);
    return *slot != nullptr;
}

// Checks run from cheapest to costliest, and each failure after dlopen closes the handle before
// returning, so a rejected library never stays loaded. With keep false the handle is closed even
// on success, so the pointers left in out must not be called afterwards.
bool open(const QString& path, Loaded* out, QString* problem, bool keep)
{
    if (!QFileInfo::exists(path)) {
        *problem = path + ": 不存在";
        return false;
    }
    // RTLD_LOCAL: its onnxruntime symbols stay out of the global namespace. The library
    // finds libonnxruntime.so beside itself ($ORIGIN).
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *problem = path + ": " + QString::fromLocal8Bit(dlerror());
        return false;
    }
    SherpaOnnxApi::Functions& f = out->functions;
    QStringList missing;
    resolve(handle, "SherpaOnnxGetVersionStr", &f.getVersionStr, &missing);
    resolve(handle, "SherpaOnnxCreateOfflineRecognizer", &f.createOfflineRecognizer, &missing);
    resolve(handle, "SherpaOnnxDestroyOfflineRecognizer", &f.destroyOfflineRecognizer, &missing);
    resolve(handle, "SherpaOnnxCreateOfflineStream", &f.createOfflineStream, &missing);
    resolve(handle, "SherpaOnnxDestroyOfflineStream", &f.destroyOfflineStream, &missing);
    resolve(handle, "SherpaOnnxAcceptWaveformOffline", &f.acceptWaveformOffline, &missing);
    resolve(handle, "SherpaOnnxDecodeOfflineStream", &f.decodeOfflineStream, &missing);
    resolve(handle, "SherpaOnnxGetOfflineStreamResult", &f.getOfflineStreamResult, &missing);
    resolve(handle, "SherpaOnnxDestroyOfflineRecognizerResult", &f.destroyOfflineRecognizerResult, &missing);
    resolve(handle, "SherpaOnnxCreateVoiceActivityDetector", &f.createVoiceActivityDetector, &missing);
    resolve(handle, "SherpaOnnxDestroyVoiceActivityDetector", &f.destroyVoiceActivityDetector, &missing);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorAcceptWaveform", &f.vadAcceptWaveform, &missing);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorEmpty", &f.vadEmpty, &missing);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorFront", &f.vadFront, &missing);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorPop", &f.vadPop, &missing);
    resolve(handle, "SherpaOnnxVoiceActivityDetectorFlush", &f.vadFlush, &missing);
    resolve(handle, "SherpaOnnxDestroySpeechSegment", &f.destroySpeechSegment, &missing);
    if (!missing.isEmpty()) {
        *problem = path + ": 缺少函数 " + missing.join(QStringLiteral(", "));
        dlclose(handle);
        return false;
    }
    // The structs we pass are laid out for one release only.
    const char* version = f.getVersionStr();
    const QString got = version ? QString::fromUtf8(version) : QString();
    if (got != QLatin1String(SherpaOnnxApi::kVersion)) {
        *problem = QStringLiteral("%1: 版本为 \"%2\",需要 \"%3\"").arg(path, got, QLatin1String(SherpaOnnxApi::kVersion));
        dlclose(handle);
        return false;
    }
    // A kept library stays for the life of the process: recognisers and detectors made
    // from it may be alive.
    if (!keep)
        dlclose(handle);
    out->path = path;
    out->ok = true;
    return true;
}

// Each failing directory contributes its reason, joined with "; "; with no candidate directories
// at all the parentheses end up empty.
Loaded load()
{
    QStringList tried;
    for (const QString& dir : candidateDirs()) {
        Loaded result;
        QString problem;
        if (open(dir + "/" + kLibrary, &result, &problem, true))
            return result;
        tried << problem;
    }
    Loaded failed;
    failed.problem = QStringLiteral("sherpa-onnx 库无法使用 (") + tried.join(QStringLiteral("; ")) + ")";
    return failed;
}

const Loaded& loaded()
{
    // call_once makes the first caller on any thread do the search while others wait; a failure is
    // cached too, so a library installed later is seen only after a restart.
    static std::once_flag once;
    static Loaded result;
    std::call_once(once, [] { result = load(); });
    return result;
}
} // namespace

const SherpaOnnxApi::Functions* SherpaOnnx::api(QString* error)
{
    const Loaded& l = loaded();
    if (!l.ok) {
        if (error)
            *error = l.problem;
        return nullptr;
    }
    return &l.functions;
}

QString SherpaOnnx::libraryPath()
{
    return loaded().path;
}

QString SherpaOnnx::sileroModelPath()
{
    // The installed copy under resources wins over the build-time path; a directory at either path
    // does not count.
    const QString shipped = Platform::get().paths().resourcesDir() + QStringLiteral("/models/silero_vad.onnx");
    if (QFileInfo(shipped).isFile())
        return shipped;
    const QString built = QStringLiteral(TAVI_SILERO_BUILD_PATH);
    if (!built.isEmpty() && QFileInfo(built).isFile())
        return built;
    return {};
}

// A throwaway Loaded is used, so the cached result from loaded() and the library it kept are
// untouched.
bool SherpaOnnx::usable(const QString& path, QString* problem)
{
    Loaded probe;
    QString why;
    const bool ok = open(path, &probe, &why, false);
    if (problem)
        *problem = why;
    return ok;
}
