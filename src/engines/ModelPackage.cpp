/*
 * Derives the package keys and unpacks the two kinds of sealed model package. Each key is a
 * SHA-256 digest of a label XOR-ed byte by byte with a 32-byte table. The recognition package and
 * in-memory containers go through ContainerUnpacker, always in the order begin, feed, then finish
 * or discard. The polish package is streamed by SealedFile::decrypt into a sink that drops a
 * length-prefixed header and writes the rest to a .part file. That file is renamed over the target
 * only once decryption and every write have succeeded.
 */
#include "ModelPackage.h"

#include "ContainerUnpacker.h"
#include "SealedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <openssl/evp.h>

#include <cstdio>

namespace {
// Key material of the packaging; it must match the tool that seals the packages.
constexpr unsigned char kAsrTable[32] = {
    0x41, 0x68, 0x30, 0xf3, 0xca, 0x7a, 0xe0, 0xd2, 0xbd, 0x41, 0x3e, 0x8a, 0x3d, 0x78, 0x0d, 0x6a,
    0x5b, 0x76, 0xff, 0xa2, 0x13, 0x80, 0xa6, 0xf1, 0x06, 0x3d, 0x14, 0x8f, 0x81, 0x18, 0x1a, 0xd1};
constexpr char kAsrLabel[] = "tavi-asr-pack-01";
constexpr unsigned char kPolishTable[32] = {
    0xf8, 0x19, 0x44, 0x4a, 0x4c, 0xb1, 0x8b, 0xf2, 0x92, 0x49, 0x49, 0x66, 0x80, 0xf5, 0x89, 0x2c,
    0x3b, 0xea, 0x07, 0xd7, 0x09, 0x79, 0x45, 0x3e, 0xe0, 0xfe, 0x30, 0xbe, 0xbe, 0x25, 0xcf, 0x30};
constexpr char kPolishLabel[] = "tavi-polish-p03";
static_assert(sizeof(kAsrLabel) - 1 == 16 && sizeof(kPolishLabel) - 1 == 15);

// Owner-only permissions: read, write and search for folders, read and write for files.
constexpr QFileDevice::Permissions kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Views a fixed 32-byte table as a QByteArray, the form deriveKey takes.
QByteArray table(const unsigned char (&bytes)[32])
{
    return QByteArray(reinterpret_cast<const char*>(bytes), 32);
}

// Sets *error only when a place for it was given, and returns false so callers can write `return
// fail(...)`.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

namespace ModelPackage {

QByteArray deriveKey(const QByteArray& table, const QString& label)
{
    // Any other size yields an empty key rather than a short or padded one.
    if (table.size() != 32)
        return {};
    const QByteArray text = label.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest or one that is not 32 bytes also yields an empty key.
    if (EVP_Digest(text.constData(), size_t(text.size()), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return {};
    QByteArray key(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i)
        key[i] = char(digest[i] ^ quint8(table[i]));
    return key;
}

QByteArray asrKey()
{
    return deriveKey(table(kAsrTable), QString::fromLatin1(kAsrLabel));
}

QByteArray polishKey()
{
    return deriveKey(table(kPolishTable), QString::fromLatin1(kPolishLabel));
}

bool writeContainer(const QByteArray& data, const QString& dir, QString* error)
{
    ContainerUnpacker unpacker(dir);
    // If begin fails the data is never fed, and begin's own error is what the caller sees.
    if (!unpacker.begin(error))
        return false;
    // Fed in the decryption's chunk size so this walks the same road as a package.
    for (qint64 at = 0; at < data.size(); at += SealedFile::kChunkBytes) {
        // The last slice is shorter: with 100 bytes and a chunk size of 64, the slices are 0..64
        // and 64..100. Feeding stops at the first slice the unpacker refuses, and the result is
        // whatever finish reports.
        if (!unpacker.feed(data.constData() + at, std::min(SealedFile::kChunkBytes, data.size() - at)))
            break;
    }
    return unpacker.finish(error);
}

bool unpackAsr(const QString& packagePath, const QByteArray& key, const QString& dir, QString* error)
{
    ContainerUnpacker unpacker(dir);
    if (!unpacker.begin(error))
        return false;
    // A content fault still reads on to the tag: with a wrong key or a damaged package the
    // plaintext is noise, and "authentication failed" is then the true reason.
    QString decryptError;
    const bool authentic = SealedFile::decrypt(
        packagePath, key,
        [&](const char* data, qint64 size) {
            unpacker.feed(data, size);
            return true;
        },
        &decryptError);
    if (!authentic) {
        // The partly unpacked output is thrown away, and the caller gets the decryption error
        // rather than one from the unpacker.
        unpacker.discard();
        return fail(error, decryptError);
    }
    return unpacker.finish(error);
}

bool unpackPolish(const QString& packagePath, const QByteArray& key, const QString& targetFile, QString* error)
{
    const QFileInfo target(targetFile);
    const QString folder = target.absolutePath();
    // For the target /a/b/m.gguf, the folder is /a/b. /a is made with mkpath, and then only /a/b
    // is made with the private permissions.
    if (!QFileInfo(folder).isDir()
        && !(QDir().mkpath(QFileInfo(folder).path()) && QDir().mkdir(folder, kPrivateDir)))
        return fail(error, QStringLiteral("无法创建目录 %1").arg(folder));

    const QString partPath = target.absoluteFilePath() + QStringLiteral(".part");
    // Removed first so that open creates the file anew, which is when the private permissions
    // apply.
    QFile::remove(partPath);
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, kPrivateFile))
        return fail(error, QStringLiteral("无法创建 %1: %2").arg(partPath, part.errorString()));

    // The length, then the header skipped without keeping it, then the GGUF as it comes.
    QByteArray length;
    qint64 skip = 0;
    const auto sink = [&](const char* data, qint64 size) {
        while (size > 0) {
            qint64 n = 0;
            if (length.size() < 4) {
                n = std::min<qint64>(size, 4 - length.size());
                length.append(data, n);
                if (length.size() == 4)
                    skip = qFromBigEndian<quint32>(length.constData());
            } else if (skip > 0) {
                n = std::min(size, skip);
                skip -= n;
            } else {
                n = size;
                // A short write returns false to decrypt. The position is not advanced, and the
                // write error is picked up again after decryption.
                if (part.write(data, n) != n)
                    return false;
            }
            data += n;
            size -= n;
        }
        return true;
    };
    QString reason;
    bool ok = SealedFile::decrypt(packagePath, key, sink, &reason);
    // The stream ended before the length was complete or inside the header, so the output holds no
    // GGUF from its start.
    if (ok && (length.size() < 4 || skip > 0)) {
        ok = false;
        reason = QStringLiteral("模型包不完整: 缺少头部");
    }
    if (part.error() != QFileDevice::NoError) {
        ok = false;
        reason = QStringLiteral("写入 %1 失败: %2").arg(partPath, part.errorString());
    }
    part.close();
    // rename replaces an existing target in one step, so the old model stays in place whenever
    // anything before this has failed.
    if (ok && std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ok = false;
        reason = QStringLiteral("无法替换 %1").arg(target.absoluteFilePath());
    }
    if (!ok) {
        // Every failure, including a failed rename, removes the partial plaintext.
        QFile::remove(partPath);
        return fail(error, reason);
    }
    return true;
}

} // namespace ModelPackage
