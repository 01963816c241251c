/*
 * Keeps written lines in memory under a mutex, so writes from any thread and reads never overlap;
 * lines() returns a copy.
 */
#pragma once
#include "../SystemLog.h"

#include <QMutex>
#include <QStringList>

class FakeSystemLog : public SystemLog {
public:
    void write(const QString& line) override { QMutexLocker l(&m_mutex); m_lines.append(line); }
    QStringList lines() const { QMutexLocker l(&m_mutex); return m_lines; }
    void reset() { QMutexLocker l(&m_mutex); m_lines.clear(); }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};
