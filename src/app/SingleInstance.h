#pragma once
#include <QString>

// Keeps a second interactive copy of the application from running.
namespace SingleInstance {
// "<private runtime folder>/<bundle id or tavimac>.singleton.lock", or empty when this
// user has no private folder to keep it in.
QString lockPath();
// True when this process holds the lock, or when the lock file cannot be opened.
bool acquire();
// Like acquire(), but while another process holds the lock, tries again for up to maxMs:
// a relaunched copy waits here for the one it replaces to finish leaving.
bool acquireWaiting(int maxMs);
} // namespace SingleInstance
