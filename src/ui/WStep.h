#pragma once
#include "TrialEvent.h"

#include <QString>
#include <functional>

// One step of the onboarding wizard: what it shows, and what completes it.
struct WStep {
    enum class Kind {
        // A button (btn) that runs `run`; complete while `done()` holds.
        action,
        // A practice step, complete when the controller reports `event`.
        trial,
        // A closing step with nothing to do.
        info,
    };

    QString emoji;
    QString title;
    // Instructions; text between pairs of "**" is shown in bold.
    QString desc;
    Kind kind = Kind::info;
    bool showDemoField = false;
    bool pointToIcon = false;
    bool skippable = false;

    // action
    QString btn;
    // The status before the button was pressed; empty for the usual invitation.
    QString todo;
    std::function<void()> run;
    std::function<bool()> done;
    // trial
    TrialEvent event = TrialEvent::menuOpened;
};
