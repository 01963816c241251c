#pragma once
#include "../FolderWatcher.h"

#include <QHash>
#include <QSet>
#include <QTimer>

class QSocketNotifier;

// inotify on every folder of the tree, read on the main thread through a non-blocking
// descriptor. A folder that appears is watched at once and what it already holds is
// reported, so files written before its watch existed are not missed.
class InotifyFolderWatcher : public FolderWatcher {
    Q_OBJECT
public:
    // Beyond this many distinct paths in one report, the root stands for them all.
    static constexpr int kMaxPaths = 5000;

    explicit InotifyFolderWatcher(QObject* parent = nullptr);
    ~InotifyFolderWatcher() override;

    bool start(const QString& root) override;
    void stop() override;
    bool isWatching() const override { return m_fd >= 0; }
    // Folders under watch, for tests.
    QStringList watchedFolders() const { return m_dirs.values(); }

private:
    void readEvents();
    // Watches `dir` and the folders below it; with `report`, what is found is reported.
    void addTree(const QString& dir, bool report);
    void removeTree(const QString& dir);
    int addWatch(const QString& dir);
    void note(const QString& path);
    void flush();
    void lose();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_root;
    int m_rootWd = -1;
    QHash<int, QString> m_dirs;  // watch descriptor -> folder
    QStringList m_pending;
    QSet<QString> m_pendingSet;
    bool m_overflow = false;
    bool m_fullNoted = false;
    QTimer m_gather;
};
