#pragma once
#include <QString>

// Keeps a second interactive copy of the application from running.
namespace SingleInstance {
// "<temp>/<bundle id or tavimac>.singleton.lock".
QString lockPath();
// True when this process holds the lock, or when the lock file cannot be opened.
bool acquire();
} // namespace SingleInstance
