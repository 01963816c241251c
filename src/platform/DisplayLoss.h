#pragma once

// The display server going away ends the app. The platform notices it (on whichever
// thread an X call failed or a connection hung up) and tells the app once; the app
// tells the platform when exit has begun, after which nothing may wait on the display.
namespace DisplayLoss {
using Handler = void (*)();
// Called once, on the thread that noticed; must not block for long. Setting it also
// starts watching the display connections (the toolkit's included) for a hang-up.
void setHandler(Handler handler);
// Whether an app listens; without one a broken connection ends the process as Xlib would.
bool hasHandler();
// Marks the display gone and calls the handler the first time.
void notice();
bool lost();
// Exit has begun: a connection breaking now ends the process at once.
void markExiting();
bool exiting();
// Asks the display connection itself whether it has hung up (the loss may not have been
// noticed yet when the toolkit ends the process first); false when there is none.
using Probe = bool (*)();
void setProbe(Probe probe);
bool probe();
// What the platform does to watch its connections; started once there is a handler.
using Watcher = void (*)();
void setWatcher(Watcher watcher);
} // namespace DisplayLoss
