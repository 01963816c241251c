#pragma once
#include "../InstanceLock.h"

class FakeInstanceLock : public InstanceLock {
public:
    Result acquire(const QString& path) override { m_path = path; return m_result; }
    Result m_result = Result::Acquired;
    QString m_path;
};
