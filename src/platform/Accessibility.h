#pragma once
#include "AccessibleElement.h"
#include "Workspace.h"

#include <QList>

// The accessibility tree of other applications (AT-SPI on Linux).
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // False when the accessibility bus cannot be reached.
    virtual bool trusted() { return false; }
    // Shows the desktop's way of turning accessibility on, when there is one; false when
    // nothing could be shown. Never changes a setting by itself.
    virtual bool promptForTrust() { return false; }
    // Applications that expose an accessibility tree, in the desktop's order; empty when
    // unsupported.
    virtual QList<RunningApp> applications() { return {}; }
    // The application element of a process; null when it exposes none.
    virtual ElementPtr application(qint64 pid) { (void)pid; return nullptr; }
    // The id of the process's frontmost on-screen top-level window; 0 when none.
    virtual quint64 frontWindow(qint64 pid) { (void)pid; return 0; }
};
