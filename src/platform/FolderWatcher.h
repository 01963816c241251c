#pragma once
#include <QObject>
#include <QStringList>

// Reports changes anywhere below a folder: files written, created, deleted or moved, and
// folders appearing (they are watched from then on). Version-control, dependency and
// cache folders (.git, node_modules, __pycache__, .tavi) are not watched. Changes are
// gathered for kGatherMs and reported together as full paths. Lives on the main thread.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kGatherMs = 1500;

    using QObject::QObject;
    // Starts watching `root` (a running watch is stopped first). False when unsupported
    // or when the folder cannot be watched (the reason goes to the log).
    virtual bool start(const QString& root) { (void)root; return false; }
    // Stops watching; changes not yet reported are dropped. Nothing when not watching.
    virtual void stop() {}
    // False when unsupported.
    virtual bool isWatching() const { return false; }
    // Whether a folder of this name is left unwatched.
    static bool skipsFolder(const QString& name);

signals:
    // Full paths of what changed; the root itself when events were lost.
    void changed(const QStringList& paths);
    // The root was deleted or moved away; the watch has stopped.
    void rootLost(const QString& root);
};
