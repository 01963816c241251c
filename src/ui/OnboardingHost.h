#pragma once
#include "TrialEvent.h"

#include <QRect>
#include <functional>
#include <optional>

// What the onboarding wizard asks of the application controller. Every hook may be empty;
// the controller's hooks hold it weakly, since the wizard may outlive it at exit.
struct OnboardingHost {
    // Display name of the dictation hotkey, and where that key is on the keyboard.
    QString hotKeyName;
    QString hotKeyHint;
    // Registers the receiver of practice events; an empty function unregisters.
    std::function<void(std::function<void(TrialEvent)>)> setTrialReceiver;
    // Runs after a sign-in from the wizard.
    std::function<void()> onLogin;
    // Makes the status icon flash, or stops it.
    std::function<void(bool)> flashIcon;
    // The status icon's rectangle on screen; none when unknown.
    std::function<std::optional<QRect>()> iconRect;
    // Whether there is a tray to hold the status icon at all.
    std::function<bool()> trayAvailable;
    // Restarts the application (the new process resumes at "onboardStep").
    std::function<void()> relaunch;
    // Runs once when the wizard finishes on its last step.
    std::function<void()> onFinish;
};
