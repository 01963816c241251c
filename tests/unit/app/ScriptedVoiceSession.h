#pragma once
#include "engines/VoiceSession.h"

// A voice session the test drives by hand: it records what the controller asked of it
// and keeps the callbacks of every start so old ones can be fired late.
class ScriptedVoiceSession : public VoiceSession {
public:
    void start(Callbacks cb) override
    {
        ++starts;
        callbacks.push_back(std::move(cb));
    }
    void finish() override { ++finishes; }
    void cancel() override { ++cancels; }
    float level() const override { return 0.5f; }
    std::optional<QByteArray> bufferedWav() const override { return wav; }

    // The callbacks of the latest start, or of an earlier one.
    Callbacks& current() { return callbacks.back(); }

    int starts = 0;
    int finishes = 0;
    int cancels = 0;
    std::optional<QByteArray> wav;
    std::vector<Callbacks> callbacks;
};
