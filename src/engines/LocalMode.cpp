/*
 * Turns the settings, plus whether a model and a polisher are present, into a Plan for one
 * dictation. With local mode on and no token, all work stays on the device and dictation is
 * refused only when no model is present. With no token otherwise, dictation is refused with the
 * sign-in text. With a token, dictation is allowed, polishing is local only for the on-device
 * engine with a polisher installed, and uploads stay on unless flywheelUpload is set false.
 */
#include "LocalMode.h"

#include "OnDevicePolisher.h"
#include "OnDeviceTranscriber.h"
#include "platform/Platform.h"

bool LocalMode::active(const Defaults& defaults)
{
    return defaults.boolOr(QStringLiteral("localMode"), false) && defaults.string(QStringLiteral("token")).isEmpty();
}

bool LocalMode::active()
{
    return active(Platform::get().defaults());
}

LocalMode::Plan LocalMode::plan(const Defaults& defaults, bool modelAvailable, bool polisherInstalled)
{
    Plan p;
    if (active(defaults)) {
        // Only the device can do the work: no model, no dictation, and no service fallback.
        p.allowed = modelAvailable;
        if (!p.allowed)
            p.refusal = missingModelRefusal();
        p.engine = VoiceSessionChoice::Engine::OnDevice;
        p.polish = polisherInstalled ? Polish::Local : Polish::None;
        p.uploads = false;
        return p;
    }
    if (defaults.string(QStringLiteral("token")).isEmpty()) {
        p.refusal = signInRefusal();
        p.engine = VoiceSessionChoice::decide(defaults, modelAvailable);
        p.uploads = false;
        return p;
    }
    p.allowed = true;
    p.engine = VoiceSessionChoice::decide(defaults, modelAvailable);
    p.polish = (p.engine == VoiceSessionChoice::Engine::OnDevice && polisherInstalled) ? Polish::Local : Polish::Service;
    p.uploads = !defaults.isFalse(QStringLiteral("flywheelUpload"));
    return p;
}

LocalMode::Plan LocalMode::plan()
{
    return plan(Platform::get().defaults(), OnDeviceTranscriber::modelAvailable(), OnDevicePolisher::installed());
}
