#pragma once
#include "platform/AudioInput.h"

#include <QList>
#include <vector>

// A microphone that hands over its whole script synchronously inside start(), so a test
// knows exactly which buffers were captured.
class ScriptedAudioInput : public AudioInput {
public:
    struct Chunk {
        std::vector<float> samples; // interleaved
        int channels = 1;
        int rate = 16000;
    };
    QList<Chunk> chunks;

    bool start(Handler handler, QString* = nullptr, Failure = {}) override
    {
        m_running = true;
        for (const Chunk& c : chunks) {
            Buffer b;
            b.samples = c.samples.data();
            b.channels = c.channels;
            b.frames = int(c.samples.size()) / c.channels;
            b.sampleRate = c.rate;
            handler(b);
        }
        return true;
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    bool m_running = false;
};
