#pragma once
#include <QString>

#include <optional>

// Puts a downloaded model in place: checked, unpacked into a temporary folder beside its
// home, and renamed into it only when whole, so a failure leaves nothing half installed
// and the model installed before untouched. Blocks on the disk: off the main thread.
class LocalModelInstaller {
public:
    // The recognition model archive: SHA-256 checked when `sha256` is given, else the
    // unpacked folder's parts and sizes; installed as "<modelsDir>/qwen3-asr".
    static std::optional<QString> installRecognizer(const QString& archive, const QString& sha256, const QString& modelsDir, QString* why);
    // A GGUF polish model: SHA-256 checked when given, and its header; "<modelsDir>/polish.gguf".
    static std::optional<QString> installPolisher(const QString& file, const QString& sha256, const QString& modelsDir, QString* why);

    // The folder holds conv_frontend.onnx, encoder.int8.onnx, decoder.int8.onnx and a
    // tokenizer/ folder, none of them too small to be real.
    static bool structureOk(const QString& dir, QString* why);
    // Lower-case hex, or empty with `why` when unreadable.
    static QString sha256Of(const QString& path, QString* why);

    static constexpr qint64 kMinFrontendBytes = 16 * 1024;
    static constexpr qint64 kMinEncoderBytes = 1024 * 1024;
    static constexpr qint64 kMinDecoderBytes = 1024 * 1024;
};
