#pragma once
#include "KeyboardMonitor.h"

#include <QString>

// What keeps global key monitoring from working right now (sway's socket gone since
// start-up), for the menu; empty when nothing does.
namespace MonitorHealth {
QString problem(const KeyboardMonitor& monitor);
} // namespace MonitorHealth
