#pragma once
#include <QString>

#include <vector>

// Turns one speech segment into text. Called on the transcriber's queue only, one
// segment at a time.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // The text of 16 kHz mono samples; empty when nothing was recognised.
    virtual QString recognize(const std::vector<float>& samples) = 0;
};
