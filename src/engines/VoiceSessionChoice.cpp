#include "VoiceSessionChoice.h"

#include "NullVoiceSession.h"
#include "OnDeviceTranscriber.h"
#include "core/Log.h"
#include "platform/Platform.h"

VoiceSessionChoice::Engine VoiceSessionChoice::decide(const Defaults& defaults, bool modelAvailable)
{
    if (defaults.isFalse(QStringLiteral("useOnDevice")))
        return Engine::Stream;
    return modelAvailable ? Engine::OnDevice : Engine::Stream;
}

std::unique_ptr<VoiceSession> VoiceSessionChoice::make(const Factory& stream, const Factory& onDevice)
{
    const Engine engine = decide(Platform::get().defaults(), OnDeviceTranscriber::modelAvailable());
    std::unique_ptr<VoiceSession> session;
    if (engine == Engine::OnDevice) {
        OnDeviceTranscriber::shared().preload();
        if (onDevice)
            session = onDevice();
        Log::i(QStringLiteral("语音会话=端上转写 OnDeviceSession"));
    } else {
        if (stream)
            session = stream();
        Log::i(QStringLiteral("语音会话=服务器流式 StreamSession"));
    }
    if (!session)
        session = std::make_unique<NullVoiceSession>();
    return session;
}
