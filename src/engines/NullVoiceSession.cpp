/*
 * Logs that no speech engine is available and reports the failure through onFail on the main
 * thread.
 */
#include "NullVoiceSession.h"

#include "core/Dispatch.h"
#include "core/Log.h"

void NullVoiceSession::start(Callbacks callbacks)
{
    Log::i(QStringLiteral("STREAM 没有可用的语音引擎"));
    if (callbacks.onFail)
        onMain(callbacks.onFail);
}
