#pragma once
#include <QList>
#include <QtGlobal>

typedef struct _XDisplay Display;
typedef unsigned long XID;

// Application top-level windows, topmost first, with or without a window manager (the
// test desktop runs none, so the manager's client list cannot be relied on).
class X11TopLevelWindows {
public:
    struct TopLevel {
        XID id = 0;
        qint64 pid = 0;     // 0 when the window does not say
        bool viewable = false;
    };
    // The caller holds X11Display::Lock.
    static QList<TopLevel> list(Display* d);
    // The topmost viewable window of a process; 0 when none.
    static XID frontWindowOf(Display* d, qint64 pid);
};
