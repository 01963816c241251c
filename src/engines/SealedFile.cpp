/*
 * Encrypts and decrypts whole files with AES-256-GCM in chunks, in a layout of nonce, then
 * ciphertext, then tag. encrypt draws a random nonce, writes it first through a QSaveFile, streams
 * chunks from source through the cipher, and appends the tag before the commit. decrypt reads the
 * nonce, decrypts chunk by chunk into sink, and only then reads and checks the trailing tag. So
 * the sink has already been handed all the plaintext when the final authentication fails.
 */
#include "SealedFile.h"

#include <QFile>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>

#include <memory>
#include <vector>

namespace {
// Frees the cipher context on every return path.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL takes unsigned char pointers; these casts keep the calls short.
const auto* u8(const char* p)
{
    return reinterpret_cast<const unsigned char*>(p);
}
auto* u8(char* p)
{
    return reinterpret_cast<unsigned char*>(p);
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Reads exactly `size` bytes unless the file ends or errs first.
bool readFully(QFile& f, char* into, qint64 size)
{
    // Loops over short reads; end of file (0) or an error (-1) returns false.
    while (size > 0) {
        const qint64 n = f.read(into, size);
        if (n <= 0)
            return false;
        into += n;
        size -= n;
    }
    return true;
}

Ctx startGcm(bool decrypting, const QByteArray& key, const char* nonce)
{
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    // Both init functions share one signature, so one pointer serves either direction.
    const auto init = decrypting ? EVP_DecryptInit_ex : EVP_EncryptInit_ex;
    // The cipher is chosen first and the nonce length set before key and nonce are supplied.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SealedFile::kNonceBytes, nullptr) != 1
        || init(ctx.get(), nullptr, nullptr, u8(key.constData()), u8(nonce)) != 1)
        return {};
    return ctx;
}
} // namespace

bool SealedFile::decrypt(const QString& path, const QByteArray& key, const Sink& sink, QString* error)
{
    if (key.size() != kKeyBytes)
        return fail(error, QStringLiteral("密钥长度不对"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(error, QStringLiteral("打不开加密文件 %1: %2").arg(path, f.errorString()));
    // Tells the kernel the file is read front to back.
    posix_fadvise(f.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const qint64 total = f.size();
    // Nonce plus tag is the smallest sealed file, the one holding empty plaintext.
    if (total < kNonceBytes + kTagBytes)
        return fail(error, QStringLiteral("加密文件不完整(%1 字节)").arg(total));

    char nonce[kNonceBytes];
    if (!readFully(f, nonce, kNonceBytes))
        return fail(error, QStringLiteral("读取加密文件出错: %1").arg(f.errorString()));
    Ctx ctx = startGcm(true, key, nonce);
    if (!ctx)
        return fail(error, QStringLiteral("解密初始化失败"));

    // Decrypted in place: one buffer that stays in the core's cache for the write that follows.
    std::vector<char> buffer(kChunkBytes);
    // The ciphertext is whatever lies between the leading nonce and the trailing tag.
    qint64 left = total - kNonceBytes - kTagBytes;
    while (left > 0) {
        const qint64 n = std::min(left, kChunkBytes);
        if (!readFully(f, buffer.data(), n))
            return fail(error, QStringLiteral("读取加密文件出错: %1").arg(f.errorString()));
        int produced = 0;
        // GCM output is as long as its input, so each chunk is decrypted over itself.
        if (EVP_DecryptUpdate(ctx.get(), u8(buffer.data()), &produced, u8(buffer.data()), int(n)) != 1)
            return fail(error, QStringLiteral("解密失败"));
        // A sink that returns false stops decryption at once.
        if (produced > 0 && !sink(buffer.data(), produced))
            return fail(error, QStringLiteral("解密后的数据写入失败"));
        left -= n;
    }

    char tag[kTagBytes];
    if (!readFully(f, tag, kTagBytes))
        return fail(error, QStringLiteral("读取加密文件出错: %1").arg(f.errorString()));
    int tail = 0;
    // The tag must be set before the final step, which fails on a wrong key or altered data.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1
        || EVP_DecryptFinal_ex(ctx.get(), u8(buffer.data()), &tail) != 1)
        return fail(error, QStringLiteral("认证失败: 密钥不对或文件已损坏"));
    // GCM is a stream mode: nothing is held back for the final step.
    return true;
}

bool SealedFile::encrypt(const Source& source, const QString& path, const QByteArray& key, QString* error)
{
    if (key.size() != kKeyBytes)
        return fail(error, QStringLiteral("密钥长度不对"));
    char nonce[kNonceBytes];
    // A fresh random nonce for each file.
    if (RAND_bytes(u8(nonce), kNonceBytes) != 1)
        return fail(error, QStringLiteral("取随机数失败"));
    Ctx ctx = startGcm(false, key, nonce);
    if (!ctx)
        return fail(error, QStringLiteral("加密初始化失败"));

    // Nothing replaces path until commit, so any failure below leaves an existing file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return fail(error, QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
    if (out.write(nonce, kNonceBytes) != kNonceBytes)
        return fail(error, out.errorString());

    std::vector<char> in(kChunkBytes), sealed(kChunkBytes);
    for (;;) {
        const qint64 n = source(in.data(), kChunkBytes);
        // source returns the bytes it filled: 0 ends the input, and a negative count or one beyond
        // the buffer is an error.
        if (n < 0 || n > kChunkBytes)
            return fail(error, QStringLiteral("读取明文出错"));
        if (n == 0)
            break;
        int produced = 0;
        if (EVP_EncryptUpdate(ctx.get(), u8(sealed.data()), &produced, u8(in.data()), int(n)) != 1)
            return fail(error, QStringLiteral("加密失败"));
        if (out.write(sealed.data(), produced) != produced)
            return fail(error, out.errorString());
    }
    int tail = 0;
    char tag[kTagBytes];
    // The tag can be read only after the final step.
    if (EVP_EncryptFinal_ex(ctx.get(), u8(sealed.data()), &tail) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
        return fail(error, QStringLiteral("加密失败"));
    // The tag is written last, matching where decrypt looks for it.
    if (out.write(tag, kTagBytes) != kTagBytes || !out.commit())
        return fail(error, QStringLiteral("无法写入 %1: %2").arg(path, out.errorString()));
    return true;
}
