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
    // share/TaviMac of the install, or the source tree's resources/ when run from a build.
    virtual QString resourcesDir() const;
    // "~/x" becomes home()/x; other paths are returned unchanged.
    QString expandTilde(const QString& path) const;
};
