#pragma once
#include <functional>

class Permissions {
public:
    enum class Mic { NotDetermined, Authorized, Denied };
    enum class Area { Microphone, Accessibility, InputMonitoring };
    virtual ~Permissions() = default;
    // False when unsupported (no way to synthesise input or read other apps' UIs).
    virtual bool accessibilityTrusted(bool prompt = false) { (void)prompt; return false; }
    // False when global key events cannot be observed.
    virtual bool inputMonitoring() { return false; }
    // Does nothing when unsupported.
    virtual void requestInputMonitoring() {}
    // Denied when no capture source exists.
    virtual Mic micStatus() { return Mic::Denied; }
    // Calls back (on any thread) with false when unsupported.
    virtual void requestMic(std::function<void(bool)> done) { if (done) done(false); }
    // False when no settings page is known for the area.
    virtual bool openSettings(Area) { return false; }
};
