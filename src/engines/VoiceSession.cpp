/*
 * Turns one capture buffer into the shared 0..1 meter level: RMS of the first channel, mapped from
 * decibels.
 */
#include "VoiceSession.h"

#include <algorithm>
#include <cmath>

float VoiceSession::levelFromRms(double rms)
{
    // The floor keeps log10 finite for silence.
    const double db = 20.0 * std::log10(std::max(rms, 1e-7));
    // -55 dB or less gives 0 and 0 dB gives 1; rms 0.01 is -40 dB, so (−40 + 55) / 55 ≈ 0.27.
    return float(std::clamp((db + 55.0) / 55.0, 0.0, 1.0));
}

float VoiceSession::levelOf(const float* interleaved, int frames, int channels)
{
    const size_t stride = size_t(std::max(channels, 1));
    double sum = 0.0;
    if (interleaved)
        for (int i = 0; i < frames; ++i) {
            const double s = interleaved[size_t(i) * stride];
            sum += s * s;
        }
    // Zero frames, null samples or non-finite values give level 0.
    double rms = frames > 0 ? std::sqrt(sum / frames) : 0.0;
    if (!std::isfinite(rms))
        rms = 0.0;
    return levelFromRms(rms);
}
