#pragma once
#include "../FolderWatcher.h"

// A watcher that reports what a test tells it to.
class FakeFolderWatcher : public FolderWatcher {
    Q_OBJECT
public:
    using FolderWatcher::FolderWatcher;
    bool start(const QString& root) override
    {
        m_root = root;
        m_watching = m_startOk;
        ++m_starts;
        return m_watching;
    }
    void stop() override { m_watching = false; }
    bool isWatching() const override { return m_watching; }

    // Test helpers: a report of these paths, or the root going away.
    void report(const QStringList& paths)
    {
        if (m_watching)
            emit changed(paths);
    }
    void loseRoot()
    {
        if (!m_watching)
            return;
        m_watching = false;
        emit rootLost(m_root);
    }

    QString m_root;
    bool m_startOk = true;
    bool m_watching = false;
    int m_starts = 0;
};
