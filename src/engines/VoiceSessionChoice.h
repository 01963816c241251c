#pragma once
#include "VoiceSession.h"

#include <functional>
#include <memory>

class Defaults;

// Which engine runs the dictation, decided once per process.
class VoiceSessionChoice {
public:
    enum class Engine { Stream, OnDevice };
    using Factory = std::function<std::unique_ptr<VoiceSession>()>;

    // "useOnDevice" false forces streaming; absent, true or not a Bool uses the
    // on-device engine when its model is installed. Local mode always picks the device.
    static Engine decide(const Defaults& defaults, bool modelAvailable);
    // Decides, logs the choice, starts the model preload for the on-device engine and
    // builds the session. When the on-device engine cannot be built the server engine
    // runs instead (never in local mode); with neither, a session that fails every start.
    static std::unique_ptr<VoiceSession> make(const Factory& stream, const Factory& onDevice);
};
