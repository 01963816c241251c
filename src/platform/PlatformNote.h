#pragma once
#include <QString>

#include <functional>

// A line for the application's log from below the seam; the log registers itself as the
// sink. Callable from any thread: from another thread than the main one the line is
// handed to the main thread. Dropped while no sink is set.
namespace PlatformNote {
void write(const QString& line);
void setSink(std::function<void(const QString&)> sink);
} // namespace PlatformNote
