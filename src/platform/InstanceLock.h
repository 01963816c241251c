#pragma once
#include <QString>

class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Unavailable };
    virtual ~InstanceLock() = default;
    // Unavailable when the lock file cannot be opened; the lock lives as long as this object.
    virtual Result acquire(const QString& path) { (void)path; return Result::Unavailable; }
};
