#pragma once

struct HeadlessQaArgs;

namespace AppMain {
// Given to a relaunched copy: it waits (bounded) for the copy it replaces to let go of the
// single-instance lock instead of handing over to it and leaving.
constexpr const char* kWaitForLockArg = "--wait-for-lock";
constexpr int kRelaunchLockWaitMs = 10000;
// Given by `--toggle` to the copy it starts when none is running: record once ready.
constexpr const char* kRecordWhenReadyArg = "--record-when-ready";
// How long such a copy waits for another copy, still starting up, to take the toggle.
constexpr int kForwardToggleWaitMs = 10000;

// The process entry: picks the mode, enforces one interactive copy, runs the event loop.
int main(int argc, char** argv);
// "--qa-test" / "--qa-test-phone": runs the UI-test driver once without a window; 0 when it
// found no problem, 1 when it did (or ended abnormally), 2 when it could not be started.
int runHeadless(int argc, char** argv, const HeadlessQaArgs& qa);
} // namespace AppMain
