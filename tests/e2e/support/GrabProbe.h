#pragma once
// Whether another client holds a passive key grab, seen from a test's own connection.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#undef KeyCode

namespace grabprobe {
inline bool g_refused = false;
inline int noteRefusal(Display*, XErrorEvent* e)
{
    if (e->error_code == BadAccess)
        g_refused = true;
    return 0;
}
} // namespace grabprobe

// Whether some other client holds the grab of this key and modifiers: ours is then refused.
// The probe is let go in the same breath (the server runs one client's requests back to
// back), so it never takes the key from under the app. Aim it at a key the test never
// presses and that the app grabs last in the same go: seen taken, the others are too.
inline bool grabbedElsewhere(Display* d, int keycode, unsigned int modifiers)
{
    grabprobe::g_refused = false;
    XErrorHandler old = XSetErrorHandler(grabprobe::noteRefusal);
    XGrabKey(d, keycode, modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XUngrabKey(d, keycode, modifiers, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(old);
    return grabprobe::g_refused;
}
