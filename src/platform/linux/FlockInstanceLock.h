#pragma once
#include "../InstanceLock.h"

// flock(2) on a lock file; the descriptor stays open for the life of the process.
class FlockInstanceLock : public InstanceLock {
public:
    ~FlockInstanceLock() override;
    Result acquire(const QString& path) override;

private:
    int m_fd = -1;
};
