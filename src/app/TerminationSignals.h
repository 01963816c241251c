#pragma once
#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so the exit
// steps (removing decrypted models, stopping child processes) still run. A lost display
// ends the app the same way, and no exit may hang: a process that keeps the instance
// lock while stuck would turn every later launch away.
namespace TerminationSignals {
void install();
// Call right before the event loop runs, with the app's exit steps. From then on a lost
// display quits the loop, and an exit() made from inside it (Qt's answer to a broken X
// connection) still runs the steps and ends promptly.
void watchDisplay(std::function<void()> exitSteps);
// The exit steps, at most once (the loop's aboutToQuit calls this).
void runExitSteps();
// Call with the loop's result once it has returned; the steps are not run after this.
void leftEventLoop(int code);
// Ends the process once the orderly steps are done: the log reaches its file; the
// application object and process-wide services are not torn down under background work.
[[noreturn]] void finish(int code);
// How long exit may take once it has begun before the process is ended outright.
constexpr int kExitGraceMs = 2000;
} // namespace TerminationSignals
