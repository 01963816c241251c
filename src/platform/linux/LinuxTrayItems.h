#pragma once
#include "../TrayItems.h"

// XEmbed tray icons (when an X display is there), then StatusNotifierItems (when a
// watcher runs on the session bus).
class LinuxTrayItems : public TrayItems {
public:
    ElementPtr extrasMenuBar(qint64 pid) override;
};
