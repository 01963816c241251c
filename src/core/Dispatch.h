#pragma once
#include "DelayedWork.h"

#include <functional>

// Runs fn on the Qt main thread, after whatever is already queued there.
void onMain(std::function<void()> fn);
// Runs fn on the main thread after `seconds`; the handle cancels it.
DelayedWork onMainAfter(double seconds, std::function<void()> fn);
// Runs fn on a shared pool of background threads (threads retire when idle).
void onBackground(std::function<void()> fn);
bool isMainThread();
