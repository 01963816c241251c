#pragma once
// A plain X window holding the keyboard focus that lists the keycodes it receives: what
// "another application" sees of the keys we send.
#include <QDeadlineTimer>
#include <QList>
#include <QTest>

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#undef KeyCode

struct KeyWitness {
    static constexpr int kSentinel = 38; // "a"
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;

    explicit KeyWitness(int x = 10, int y = 10)
    {
        if (!d)
            qFatal("KeyWitness: cannot open display %s", qgetenv("DISPLAY").constData());
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 200, 100, 0, 0, 0);
        XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(d, w);
        XFlush(d);
        bool mapped = false;
        for (QDeadlineTimer until(30000); !mapped && !until.hasExpired();) {
            while (!mapped && XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                mapped = ev.type == MapNotify;
            }
            if (!mapped)
                QTest::qWait(10);
        }
        if (!mapped)
            qWarning("KeyWitness: the window was not mapped within 30 s");
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~KeyWitness()
    {
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }
    KeyWitness(const KeyWitness&) = delete;
    KeyWitness& operator=(const KeyWitness&) = delete;

    // The key presses up to and including the sentinel "a" (at most 30 s): X delivers in
    // order, so anything sent before the sentinel has arrived by then.
    QList<int> pressesUntilSentinel()
    {
        QList<int> seen;
        for (QDeadlineTimer until(30000); !until.hasExpired();) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type != KeyPress)
                    continue;
                seen << int(ev.xkey.keycode);
                if (int(ev.xkey.keycode) == kSentinel)
                    return seen;
            }
            QTest::qWait(10);
        }
        return seen;
    }
};
