#pragma once
#include <QString>

// The diagnostic log: "MM-dd HH:mm:ss.SSS message" lines in TaviMac.log and
// "TAVI message" in the system log. Callable from any thread; never waits for disk.
namespace Log {
void i(const QString& message);
// The log file; its folder is created on first use.
QString fileURL();
// Waits until every line logged so far has reached the file (tests, exit).
void flush();
// The file-append step on its own, for tests: applies the size rule, then appends.
void appendToFile(const QString& path, const QByteArray& line);
constexpr qint64 kMaxBytes = 1000000;
constexpr qint64 kKeepBytes = 300000;
} // namespace Log
