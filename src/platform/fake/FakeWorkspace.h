/*
 * Serves the frontmost and running applications from fields and records every opened URL and
 * activated pid, always reporting success. Each method takes m_mutex, so calls from other threads
 * see a consistent state; the public fields themselves carry no lock.
 */
#pragma once
#include "../Workspace.h"

#include <QMutex>

class FakeWorkspace : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() override { QMutexLocker l(&m_mutex); return m_frontmost; }
    QList<RunningApp> runningApplications() override { QMutexLocker l(&m_mutex); return m_running; }
    bool openUrl(const QUrl& u) override { QMutexLocker l(&m_mutex); m_opened.append(u); return true; }
    bool activate(qint64 pid) override { QMutexLocker l(&m_mutex); m_activated.append(pid); return true; }
    void setFrontmost(std::optional<RunningApp> a) { QMutexLocker l(&m_mutex); m_frontmost = std::move(a); }

    QMutex m_mutex;
    std::optional<RunningApp> m_frontmost;
    QList<RunningApp> m_running;
    QList<QUrl> m_opened;
    QList<qint64> m_activated;
};
