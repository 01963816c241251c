/*
 * Process-wide state behind the display-loss functions. Atomics hold the handler, probe and flags,
 * and a mutex guards the watcher. startWatching runs the watcher at most once, and only when both
 * a watcher and a handler are set, whichever setter comes last.
 */
#include "DisplayLoss.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<DisplayLoss::Handler> g_handler{nullptr};
std::atomic<DisplayLoss::Probe> g_probe{nullptr};
std::atomic<bool> g_lost{false};
std::atomic<bool> g_exiting{false};
std::mutex g_watchMutex;
DisplayLoss::Watcher g_watcher = nullptr; // under g_watchMutex
bool g_watching = false;                  // under g_watchMutex

void startWatching()
{
    std::lock_guard<std::mutex> l(g_watchMutex);
    if (g_watching || !g_watcher || !g_handler.load())
        return;
    g_watching = true;
    g_watcher();
}
} // namespace

void DisplayLoss::setHandler(Handler handler)
{
    g_handler = handler;
    startWatching();
}

bool DisplayLoss::hasHandler() { return g_handler.load() != nullptr; }

void DisplayLoss::notice()
{
    // exchange lets only the first caller, across all threads, reach the handler; later notices
    // return at once.
    if (g_lost.exchange(true))
        return;
    if (Handler h = g_handler.load())
        h();
}

bool DisplayLoss::lost() { return g_lost; }
void DisplayLoss::markExiting() { g_exiting = true; }
bool DisplayLoss::exiting() { return g_exiting; }
void DisplayLoss::setProbe(Probe probe) { g_probe = probe; }

bool DisplayLoss::probe()
{
    // A loss already noticed answers true without asking the probe.
    if (g_lost)
        return true;
    Probe p = g_probe.load();
    return p && p();
}

void DisplayLoss::setWatcher(Watcher watcher)
{
    {
        std::lock_guard<std::mutex> l(g_watchMutex);
        g_watcher = watcher;
    }
    startWatching();
}
