#pragma once
#include <vector>

// Cuts a stream of 16 kHz mono samples into speech segments. Used from one queue only.
class VoiceActivityDetector {
public:
    struct Config {
        float threshold = 0.5f;
        float minSilenceSeconds = 0.5f;
        float minSpeechSeconds = 0.25f;
        int windowSize = 512;
        float maxSpeechSeconds = 12.0f;
        int sampleRate = 16000;
        int threads = 1;
        float bufferSeconds = 30.0f;
    };
    virtual ~VoiceActivityDetector() = default;
    virtual void acceptWaveform(const float* samples, int count) = 0;
    // Ends the current speech, so trailing speech becomes a segment.
    virtual void flush() = 0;
    // Takes the oldest complete segment; false when none is waiting.
    virtual bool popSegment(std::vector<float>* samples) = 0;
};
