#include "XTestMouseSynth.h"
#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

bool XTestMouseSynth::click(QPoint global, int button, int count)
{
    Display* d = X11Display::shared();
    if (!d || button < 1 || count < 1 || !X11Display::hasXTest())
        return false;
    X11Display::Lock lock;
    XTestFakeMotionEvent(d, -1, global.x(), global.y(), CurrentTime);
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(d, unsigned(button), True, CurrentTime);
        XTestFakeButtonEvent(d, unsigned(button), False, CurrentTime);
    }
    XSync(d, False);
    return true;
}
