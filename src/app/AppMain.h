#pragma once

namespace AppMain {
// Given to a relaunched copy: it waits (bounded) for the copy it replaces to let go of the
// single-instance lock instead of handing over to it and leaving.
constexpr const char* kWaitForLockArg = "--wait-for-lock";
constexpr int kRelaunchLockWaitMs = 10000;

// The process entry: picks the mode, enforces one interactive copy, runs the event loop.
int main(int argc, char** argv);
} // namespace AppMain
