#pragma once
#include "VoiceActivityDetector.h"

#include <QString>
#include <memory>

namespace SherpaOnnxApi {
struct Functions;
struct Vad;
} // namespace SherpaOnnxApi

// The sherpa-onnx Silero voice-activity detector.
class SherpaVoiceDetector : public VoiceActivityDetector {
public:
    // Null with the reason when the library or the model at modelPath cannot be used.
    static std::unique_ptr<VoiceActivityDetector> create(const QString& modelPath, const Config& config, QString* error);
    ~SherpaVoiceDetector() override;

    void acceptWaveform(const float* samples, int count) override;
    void flush() override;
    bool popSegment(std::vector<float>* samples) override;

private:
    SherpaVoiceDetector(const SherpaOnnxApi::Functions* api, const SherpaOnnxApi::Vad* vad);

    const SherpaOnnxApi::Functions* m_api;
    const SherpaOnnxApi::Vad* m_vad;
};
