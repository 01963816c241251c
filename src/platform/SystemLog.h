#pragma once
#include <QString>

class SystemLog {
public:
    virtual ~SystemLog() = default;
    // Writes one line to the system log; dropped when unsupported.
    virtual void write(const QString& line) { (void)line; }
};
