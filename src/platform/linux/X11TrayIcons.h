#pragma once
#include "../AccessibleElement.h"

#include <QList>
#include <QRect>
#include <QString>

typedef struct _XDisplay Display;
typedef unsigned long XID;

// Icons docked in an XEmbed system tray: the tray host owns the _NET_SYSTEM_TRAY_S<n>
// selection and reparents each icon window into one of its own windows.
class X11TrayIcons {
public:
    struct Icon {
        XID window = 0;
        qint64 pid = 0;  // 0 when neither the icon nor its client leader says
        QString label;   // the icon window's name, else its class
        QRect frame;     // on screen, top-left origin
    };
    // Every viewable icon, left to right (top to bottom in a vertical tray); empty when no
    // tray host runs. The caller holds X11Display::Lock.
    static QList<Icon> list(Display* d);
    // The icons of one process as "AXMenuBarItem" elements; empty without a display.
    static QList<ElementPtr> elementsOf(qint64 pid);
};
