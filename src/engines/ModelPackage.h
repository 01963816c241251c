#pragma once
#include <QByteArray>
#include <QString>

// The encrypted on-device model packages: their keys and how they are unpacked.
// Recognition package: sealed container (see ContainerUnpacker) unpacked into a folder.
// Polish package: sealed [H (u32 big-endian)][H header bytes][GGUF to the end].
// Every operation streams; failures leave no plaintext behind and say why in `error`.
namespace ModelPackage {

// SHA-256 of the label's UTF-8 bytes XOR-ed with the 32-byte table; empty when the table
// is not 32 bytes.
QByteArray deriveKey(const QByteArray& table, const QString& label);
QByteArray asrKey();
QByteArray polishKey();

// Unpacks an in-memory container into `dir` (replaced by a new 0700 folder).
bool writeContainer(const QByteArray& data, const QString& dir, QString* error);
// Decrypts the recognition package into `dir` as it reads it.
bool unpackAsr(const QString& packagePath, const QByteArray& key, const QString& dir, QString* error);
// Decrypts the polish package's GGUF to `targetFile` (0600, its folder made 0700). The old
// target is replaced only once the whole package is authenticated.
bool unpackPolish(const QString& packagePath, const QByteArray& key, const QString& targetFile, QString* error);

} // namespace ModelPackage
