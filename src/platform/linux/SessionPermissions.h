#pragma once
#include "../BackendChoice.h"
#include "../Permissions.h"

#include <memory>

// The permissions of a Wayland session: typing and global keys are granted when the
// chosen mechanism exists, whatever the X server under Xwayland would say; the
// microphone and the settings pages are those of any Linux desktop.
class SessionPermissions : public Permissions {
public:
    SessionPermissions(std::unique_ptr<Permissions> base, BackendChoice choice)
        : m_base(std::move(base)), m_choice(std::move(choice)) {}
    bool accessibilityTrusted(bool prompt = false) override
    {
        (void)prompt;
        return m_choice.synth != BackendChoice::Synth::None;
    }
    bool inputMonitoring() override { return m_choice.monitor != BackendChoice::Monitor::None; }
    void requestInputMonitoring() override { m_base->requestInputMonitoring(); }
    Mic micStatus() override { return m_base->micStatus(); }
    void requestMic(std::function<void(bool)> done) override { m_base->requestMic(std::move(done)); }
    bool openSettings(Area area) override { return m_base->openSettings(area); }

private:
    std::unique_ptr<Permissions> m_base;
    BackendChoice m_choice;
};
