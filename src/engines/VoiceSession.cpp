#include "VoiceSession.h"

#include <algorithm>
#include <cmath>

float VoiceSession::levelFromRms(double rms)
{
    const double db = 20.0 * std::log10(std::max(rms, 1e-7));
    return float(std::clamp((db + 55.0) / 55.0, 0.0, 1.0));
}
