#pragma once
#include <QByteArray>
#include <QString>

#include <functional>

// An AES-256-GCM file in the combined form: 12-byte nonce, ciphertext, 16-byte tag.
// Model packages run to several GB, so both directions stream in chunks of kChunkBytes:
// neither the file nor the plaintext is ever held whole.
class SealedFile {
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kNonceBytes = 12;
    static constexpr int kTagBytes = 16;
    static constexpr qint64 kChunkBytes = 1 << 20;

    // Receives plaintext in order; false aborts the decryption.
    using Sink = std::function<bool(const char* data, qint64 size)>;
    // Fills up to `max` bytes of plaintext; 0 at the end, -1 on a read error.
    using Source = std::function<qint64(char* buffer, qint64 max)>;

    // Hands the plaintext of `path` to `sink` chunk by chunk and checks the tag last.
    // The sink sees plaintext before it is authenticated: when this returns false the
    // caller must throw away everything the sink kept. On failure `error` says why.
    static bool decrypt(const QString& path, const QByteArray& key, const Sink& sink, QString* error);

    // Writes the plaintext from `source` to `path` under a fresh random nonce.
    static bool encrypt(const Source& source, const QString& path, const QByteArray& key, QString* error);
};
