#pragma once
#include "SpeechRecognizer.h"

#include <QString>
#include <memory>

namespace SherpaOnnxApi {
struct Functions;
struct OfflineRecognizer;
} // namespace SherpaOnnxApi

// The sherpa-onnx offline recogniser with a Qwen3-ASR model.
class SherpaRecognizer : public SpeechRecognizer {
public:
    // Loads the model in modelDir ("conv_frontend.onnx", "encoder.int8.onnx",
    // "decoder.int8.onnx", "tokenizer/"). Null with the reason when the library or the
    // model cannot be used. Takes seconds for a real model: never on the main thread.
    static std::unique_ptr<SpeechRecognizer> create(const QString& modelDir, QString* error);
    ~SherpaRecognizer() override;

    QString recognize(const std::vector<float>& samples) override;

private:
    SherpaRecognizer(const SherpaOnnxApi::Functions* api, const SherpaOnnxApi::OfflineRecognizer* recognizer);

    const SherpaOnnxApi::Functions* m_api;
    const SherpaOnnxApi::OfflineRecognizer* m_recognizer;
};
