#pragma once
#include "../Permissions.h"

// Accessibility means we can synthesise input (XTest); input monitoring means raw key
// events can be read (XInput2); the microphone counts as granted when a capture source
// exists, since Linux has no per-application prompt.
class LinuxPermissions : public Permissions {
public:
    bool accessibilityTrusted(bool prompt = false) override;
    bool inputMonitoring() override;
    Mic micStatus() override;
    void requestMic(std::function<void(bool)> done) override;
    bool openSettings(Area area) override;
};
