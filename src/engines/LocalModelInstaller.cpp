/*
 * Installs a downloaded model by checking it, staging it and renaming it into its home under the
 * models folder. Both install paths check the SHA-256 only when one is given, create the models
 * folder if needed, and end in replace(). replace() moves the old home aside, renames the new one
 * in, and puts the old one back if that rename fails. The recognizer is unpacked into a hidden
 * scratch folder inside the models folder, and that folder is removed on every failure after it is
 * made.
 */
#include "LocalModelInstaller.h"

#include "ArchiveUnpacker.h"
#include "core/Log.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}

// A blank expected value skips the check; otherwise the hex digest is compared with the expected
// value trimmed and lower-cased, so surrounding spaces or upper-case hex still match.
bool checksumOk(const QString& path, const QString& expected, QString* why)
{
    if (expected.trimmed().isEmpty())
        return true;
    const QString got = LocalModelInstaller::sha256Of(path, why);
    if (got.isEmpty())
        return false;
    if (got != expected.trimmed().toLower()) {
        setWhy(why, QStringLiteral("校验失败: SHA-256 是 %1,应为 %2").arg(got, expected.trimmed().toLower()));
        return false;
    }
    return true;
}

bool renameTo(const QString& from, const QString& to, QString* why)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        setWhy(why, QStringLiteral("无法放到 ") + to + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void removePath(const QString& path)
{
    const QFileInfo info(path);
    // A symbolic link is removed as a link, so the folder it points to is never emptied.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// `fresh` takes the place of `home`; the old one goes only once the new one is in.
bool replace(const QString& fresh, const QString& home, QString* why)
{
    // Example: home "models/qwen3-asr" uses "models/qwen3-asr.old"; a leftover from an earlier
    // interrupted run is cleared first so the first rename has a free name.
    const QString old = home + QStringLiteral(".old");
    removePath(old);
    const bool hadOld = QFileInfo::exists(home);
    if (hadOld && !renameTo(home, old, why))
        return false;
    if (!renameTo(fresh, home, why)) {
        // Best effort: if this restore also fails, the old model stays under the .old name until
        // the next replace removes it.
        if (hadOld)
            renameTo(old, home, nullptr);
        return false;
    }
    removePath(old);
    return true;
}

// Where in the unpacked tree the model is: the folder itself or its one top folder.
QString modelRoot(const QString& unpacked)
{
    // Example: an archive holding "pkg/encoder.int8.onnx" unpacks to scratch/pkg, which is
    // returned; any top-level file, hidden ones included, or two top folders keep the scratch
    // folder itself.
    if (QFileInfo::exists(unpacked + QStringLiteral("/encoder.int8.onnx")))
        return unpacked;
    const QStringList dirs = QDir(unpacked).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    const QStringList files = QDir(unpacked).entryList(QDir::Files | QDir::Hidden);
    if (dirs.size() == 1 && files.isEmpty())
        return unpacked + QLatin1Char('/') + dirs.first();
    return unpacked;
}

QString scratchName(const QString& modelsDir, const QString& what)
{
    // A hidden name with a millisecond stamp, such as models/.qwen3-asr.tmp-<ms>, placed inside
    // the models folder so the final rename stays within that folder.
    return modelsDir + QStringLiteral("/.") + what + QStringLiteral(".tmp-") + QString::number(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

QString LocalModelInstaller::sha256Of(const QString& path, QString* why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        setWhy(why, QStringLiteral("读不了 ") + path + QStringLiteral(": ") + f.errorString());
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) {
        setWhy(why, QStringLiteral("读不了 ") + path + QStringLiteral(": ") + f.errorString());
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

bool LocalModelInstaller::structureOk(const QString& dir, QString* why)
{
    const struct {
        const char* name;
        qint64 min;
    } parts[] = {{"conv_frontend.onnx", kMinFrontendBytes}, {"encoder.int8.onnx", kMinEncoderBytes}, {"decoder.int8.onnx", kMinDecoderBytes}};
    for (const auto& part : parts) {
        const QFileInfo info(dir + QLatin1Char('/') + QLatin1String(part.name));
        if (!info.isFile()) {
            setWhy(why, QStringLiteral("模型不完整: 缺少 %1").arg(QLatin1String(part.name)));
            return false;
        }
        if (info.size() < part.min) {
            setWhy(why, QStringLiteral("模型不完整: %1 只有 %2 字节").arg(QLatin1String(part.name)).arg(info.size()));
            return false;
        }
    }
    const QDir tokenizer(dir + QStringLiteral("/tokenizer"));
    bool anyFile = false;
    // Requires at least one non-empty file directly inside tokenizer/; subfolders are not counted.
    for (const QFileInfo& f : tokenizer.entryInfoList(QDir::Files))
        anyFile = anyFile || f.size() > 0;
    if (!tokenizer.exists() || !anyFile) {
        setWhy(why, QStringLiteral("模型不完整: 缺少 tokenizer/"));
        return false;
    }
    return true;
}

std::optional<QString> LocalModelInstaller::installRecognizer(const QString& archive, const QString& sha256, const QString& modelsDir, QString* why)
{
    if (!checksumOk(archive, sha256, why))
        return std::nullopt;
    QString problem;
    if (!QFileInfo(modelsDir).isDir() && !Paths::makePrivateDir(modelsDir, &problem)) {
        setWhy(why, QStringLiteral("无法创建目录 ") + modelsDir + QStringLiteral(": ") + problem);
        return std::nullopt;
    }
    const QString scratch = scratchName(modelsDir, QStringLiteral("qwen3-asr"));
    if (!QDir().mkpath(scratch)) {
        setWhy(why, QStringLiteral("无法创建目录 ") + scratch);
        return std::nullopt;
    }
    auto fail = [&](const QString& text) -> std::optional<QString> {
        setWhy(why, text);
        QDir(scratch).removeRecursively();
        return std::nullopt;
    };
    if (!ArchiveUnpacker::unpack(archive, scratch, &problem))
        return fail(problem);
    const QString root = modelRoot(scratch);
    // Without a known checksum the parts and their sizes are all we can go by; with one,
    // the engine still needs its encoder where it looks.
    if (sha256.trimmed().isEmpty() ? !structureOk(root, &problem) : !QFileInfo(root + QStringLiteral("/encoder.int8.onnx")).isFile())
        return fail(problem.isEmpty() ? QStringLiteral("模型不完整: 缺少 encoder.int8.onnx") : problem);
    const QString home = modelsDir + QStringLiteral("/qwen3-asr");
    if (!replace(root, home, &problem))
        return fail(problem);
    // If root was a subfolder of scratch, the emptied scratch remains and is removed here; if root
    // was scratch itself, it has already been renamed away.
    QDir(scratch).removeRecursively();
    return home;
}

std::optional<QString> LocalModelInstaller::installPolisher(const QString& file, const QString& sha256, const QString& modelsDir, QString* why)
{
    if (!checksumOk(file, sha256, why))
        return std::nullopt;
    QFile f(file);
    // The first four bytes must be the GGUF magic; a short or unreadable file fails the same way.
    if (!f.open(QIODevice::ReadOnly) || f.read(4) != "GGUF") {
        setWhy(why, QStringLiteral("下载的不是 GGUF 模型文件"));
        return std::nullopt;
    }
    f.close();
    QString problem;
    if (!QFileInfo(modelsDir).isDir() && !Paths::makePrivateDir(modelsDir, &problem)) {
        setWhy(why, QStringLiteral("无法创建目录 ") + modelsDir + QStringLiteral(": ") + problem);
        return std::nullopt;
    }
    const QString home = modelsDir + QStringLiteral("/polish.gguf");
    // On success the downloaded file itself becomes the model, so nothing is left at its old path.
    if (!replace(file, home, why))
        return std::nullopt;
    return home;
}
