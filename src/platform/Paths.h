#pragma once
#include <QString>

// Where the application keeps its files. TAVI_HOME, when set, stands in for $HOME.
class Paths {
public:
    virtual ~Paths() = default;
    virtual QString home() const;
    // $XDG_CONFIG_HOME/TaviMac (holds defaults.json).
    virtual QString configDir() const;
    // $XDG_STATE_HOME/TaviMac: the log folder.
    virtual QString logsDir() const;
    // $XDG_DATA_HOME/TaviMac: application support.
    virtual QString appSupportDir() const;
    // $TMPDIR or /tmp.
    virtual QString tempDir() const;
    // A 0700 folder of this user's own for the recording and the instance lock:
    // $XDG_RUNTIME_DIR/TaviMac, else tempDir()/TaviMac-<uid>. A path in the temporary
    // folder that is not ours (a symlink, a file, another owner) is replaced when we may,
    // else the folder moves to $XDG_CACHE_HOME/TaviMac/run. Created (or repaired) on each
    // call; empty when no private folder can be had. What was wrong goes to *problem.
    virtual QString privateRuntimeDir(QString* problem = nullptr) const;
    // share/TaviMac of the install, or the source tree's resources/ when run from a build.
    virtual QString resourcesDir() const;
    // "~/x" becomes home()/x; other paths are returned unchanged.
    QString expandTilde(const QString& path) const;

    // Creates `dir` with its parents; the folder itself is made 0700 (group and other
    // access is taken away from one that exists). False when it is not a folder we own.
    static bool makePrivateDir(const QString& dir, QString* problem = nullptr);
    // Takes group and other access away from an existing file of ours.
    static void makePrivateFile(const QString& file);
};
