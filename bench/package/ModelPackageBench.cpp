// Decrypting and unpacking a recognition package of about 500 MB: throughput and the
// process's peak resident memory while doing it (which must stay near the chunk size, not
// the model size). Budget: 300 MB/s.
//
//   ModelPackageBench [folder] [megabytes]
// The package and its unpacked files go to a temporary folder inside [folder]: by default
// $XDG_RUNTIME_DIR when set, else the build folder. The package has just been written, so
// it is read from the page cache: this measures decryption and writing, not the disk.
// Besides the wall clock it prints the process's own CPU time, which other load on the
// machine does not inflate. Exit status 1 when the wall-clock rate is under budget.
#include "engines/ModelPackage.h"
#include "engines/SealedFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

#include <sys/resource.h>

namespace {
constexpr double kBudgetMBps = 300;
constexpr double kMB = 1e6;

qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct Cpu {
    double user = 0;
    double system = 0;
};
Cpu cpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return {r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6, r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6};
}

// Makes the kernel forget the peak so far: VmHWM then covers what follows only.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString base = args.size() > 1 ? args[1] : qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStringLiteral(TAVI_BINARY_DIR);
    const qint64 total = (args.size() > 2 ? args[2].toLongLong() : 500) * 1000 * 1000;
    QTemporaryDir tmp(base + QStringLiteral("/ModelPackageBench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
        return 2;
    }

    // The layout of a real recognition model, scaled to the total.
    struct Part {
        const char* name;
        double share;
    };
    const Part parts[] = {{"conv_frontend.onnx", 0.04}, {"encoder.int8.onnx", 0.6}, {"decoder.int8.onnx", 0.355}, {"tokenizer/vocab.json", 0.005}};
    QJsonArray manifest;
    qint64 filesBytes = 0;
    for (const Part& p : parts) {
        const qint64 size = qint64(total * p.share);
        manifest.append(QJsonObject{{"name", p.name}, {"size", size}});
        filesBytes += size;
    }
    const QByteArray json = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian(quint32(json.size()), head.data());
    head += json;

    // Incompressible-looking bytes made on the fly, never all in memory.
    qint64 produced = 0;
    quint64 state = 0x9e3779b97f4a7c15ull;
    const qint64 plainBytes = head.size() + filesBytes;
    const auto source = [&](char* buffer, qint64 max) {
        qint64 n = std::min(max, plainBytes - produced);
        qint64 at = 0;
        while (produced < head.size() && at < n)
            buffer[at++] = head[produced++];
        for (; at + 8 <= n; at += 8, produced += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            memcpy(buffer + at, &state, 8);
        }
        for (; at < n; ++at, ++produced)
            buffer[at] = char(at);
        return n;
    };

    const QString package = tmp.path() + QStringLiteral("/tavi-asr.bin");
    const QString dir = tmp.path() + QStringLiteral("/.rt");
    QString error;
    QElapsedTimer t;
    t.start();
    if (!SealedFile::encrypt(source, package, ModelPackage::asrKey(), &error)) {
        std::fprintf(stderr, "sealing failed: %s\n", qPrintable(error));
        return 2;
    }
    const double sealSecs = t.nsecsElapsed() / 1e9;
    const qint64 packageBytes = QFileInfo(package).size();

    const qint64 rssBefore = statusKb("VmRSS:");
    resetPeak();
    const Cpu cpuBefore = cpuSeconds();
    t.restart();
    const bool ok = ModelPackage::unpackAsr(package, ModelPackage::asrKey(), dir, &error);
    const double secs = t.nsecsElapsed() / 1e9;
    const Cpu cpuAfter = cpuSeconds();
    const double user = cpuAfter.user - cpuBefore.user;
    const double system = cpuAfter.system - cpuBefore.system;
    const double cpu = user + system;
    const qint64 peak = statusKb("VmHWM:");
    if (!ok) {
        std::fprintf(stderr, "unpacking failed: %s\n", qPrintable(error));
        return 2;
    }
    qint64 written = 0;
    for (const Part& p : parts)
        written += QFileInfo(dir + u'/' + QString::fromLatin1(p.name)).size();

    const double mbps = packageBytes / kMB / secs;
    std::printf("folder            %s\n", qPrintable(tmp.path()));
    std::printf("package           %.1f MB (%lld bytes), files %.1f MB\n", packageBytes / kMB, packageBytes, written / kMB);
    std::printf("seal              %.2f s, %.0f MB/s\n", sealSecs, packageBytes / kMB / sealSecs);
    std::printf("decrypt+unpack    %.2f s, %.0f MB/s (budget %.0f MB/s)\n", secs, mbps, kBudgetMBps);
    // On a shared machine the wall clock includes waiting for a core; this does not.
    std::printf("  on the CPU      %.2f s (user %.2f, system %.2f), %.0f MB/s\n", cpu, user, system, packageBytes / kMB / cpu);
    std::printf("resident          before %lld KiB, peak during unpack %lld KiB (chunk %lld KiB)\n", rssBefore, peak,
                SealedFile::kChunkBytes / 1024);
    if (written != filesBytes) {
        std::fprintf(stderr, "unpacked %lld bytes, expected %lld\n", written, filesBytes);
        return 2;
    }
    return mbps >= kBudgetMBps ? 0 : 1;
}
