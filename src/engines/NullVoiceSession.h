#pragma once
#include "VoiceSession.h"

// Stands in while no engine can run: every start fails at once.
class NullVoiceSession : public VoiceSession {
public:
    void start(Callbacks callbacks) override;
    void finish() override {}
    void cancel() override {}
    float level() const override { return 0.0f; }
    std::optional<QByteArray> bufferedWav() const override { return std::nullopt; }
};
