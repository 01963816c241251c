#pragma once
// A plain X window holding the keyboard focus that lists the keycodes it receives: what
// "another application" sees of the keys we send.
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
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 200, 100, 0, 0, 0);
        XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
        XMapWindow(d, w);
        for (XEvent ev;;) {
            XNextEvent(d, &ev);
            if (ev.type == MapNotify)
                break;
        }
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

    // The key presses up to and including the sentinel "a": X delivers in order, so
    // anything sent before the sentinel has arrived by then.
    QList<int> pressesUntilSentinel()
    {
        QList<int> seen;
        for (int spins = 0; spins < 500; ++spins) {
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
