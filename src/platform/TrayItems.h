#pragma once
#include "AccessibleElement.h"

// The icons applications show in the desktop's system tray: the status items of the
// other desktop's menu bar. Each icon is an element of role "AXMenuBarItem".
class TrayItems {
public:
    virtual ~TrayItems() = default;
    // An element of role "AXMenuBar" whose children are the tray icons of the process,
    // in the order the tray shows them; null when it shows none or there is no tray.
    virtual ElementPtr extrasMenuBar(qint64 pid) { (void)pid; return nullptr; }
};
