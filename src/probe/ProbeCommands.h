#pragma once
#include "ProbeArgs.h"
#include "ProbeResult.h"
#include "ProbeTarget.h"

#include <platform/AccessibleElement.h>

class Platform;

// The probe's subcommands. One call runs one of them and yields one result.
class ProbeCommands {
public:
    ProbeCommands(const ProbeArgs& args, Platform& platform);
    ProbeResult run();

private:
    ProbeResult apps();
    ProbeResult perm();
    ProbeResult tree();
    ProbeResult press();
    ProbeResult shot();
    ProbeResult statusbar();
    ProbeResult pressstatus();
    ProbeResult winframe();
    ProbeResult click();
    ProbeResult settext();
    ProbeResult key();
    ProbeResult activate();

    // The focused window of the application, else its first window; null when none.
    ElementPtr mainWindow(qint64 pid);
    // The application's status items: its extras menu bar, else its tray icons; null when none.
    ElementPtr statusItems(qint64 pid);
    // A synthetic left click; false when the platform cannot post one.
    bool clickAt(QPointF at);

    const ProbeArgs& m_args;
    Platform& m_platform;
    ProbeTarget m_target;
};
