/*
 * decide() picks the engine from local mode, the "useOnDevice" setting and whether the model is
 * installed; make() builds it with fallbacks. If the on-device factory yields nothing, the stream
 * engine is used, except in local mode where a NullVoiceSession comes back; no stream session also
 * ends in a NullVoiceSession.
 */
#include "VoiceSessionChoice.h"

#include "LocalMode.h"
#include "NullVoiceSession.h"
#include "OnDeviceTranscriber.h"
#include "core/Log.h"
#include "platform/Platform.h"

VoiceSessionChoice::Engine VoiceSessionChoice::decide(const Defaults& defaults, bool modelAvailable)
{
    // Without an account the service is out of reach: the device does the work or nothing does.
    if (LocalMode::active(defaults))
        return Engine::OnDevice;
    // Only an explicit false forces streaming.
    if (defaults.isFalse(QStringLiteral("useOnDevice")))
        return Engine::Stream;
    return modelAvailable ? Engine::OnDevice : Engine::Stream;
}

std::unique_ptr<VoiceSession> VoiceSessionChoice::make(const Factory& stream, const Factory& onDevice)
{
    const Engine engine = decide(Platform::get().defaults(), OnDeviceTranscriber::modelAvailable());
    std::unique_ptr<VoiceSession> session;
    if (engine == Engine::OnDevice) {
        if (onDevice) {
            // The model preload is started before the session is built.
            OnDeviceTranscriber::shared().preload();
            session = onDevice();
        }
        if (session) {
            Log::i(QStringLiteral("语音会话=端上转写 OnDeviceSession"));
            return session;
        }
        // In local mode the server is never used, even when the device engine could not be built.
        if (LocalMode::active()) {
            Log::i(QStringLiteral("语音会话=端上引擎不可用,本机模式不用服务器"));
            return std::make_unique<NullVoiceSession>();
        }
        // Model files alone must not leave the user without dictation.
        Log::i(QStringLiteral("语音会话=端上引擎不可用,改用服务器流式"));
    }
    if (stream)
        session = stream();
    Log::i(QStringLiteral("语音会话=服务器流式 StreamSession"));
    if (!session)
        session = std::make_unique<NullVoiceSession>();
    return session;
}
