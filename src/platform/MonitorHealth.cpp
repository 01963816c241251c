/*
 * Unwraps a split monitor to its global half, then asks a sway monitor for its problem; any other
 * monitor reports none.
 */
#include "MonitorHealth.h"

#include "linux/SplitKeyboardMonitor.h"
#include "linux/SwayKeyboardMonitor.h"

QString MonitorHealth::problem(const KeyboardMonitor& monitor)
{
    const KeyboardMonitor* global = &monitor;
    if (const auto* split = dynamic_cast<const SplitKeyboardMonitor*>(global))
        global = &split->global();
    if (const auto* sway = dynamic_cast<const SwayKeyboardMonitor*>(global))
        return sway->problem();
    return {};
}
