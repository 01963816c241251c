#pragma once
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

struct RunningApp {
    QString bundleId;       // WM_CLASS class on X11
    QString localizedName;  // process name
    qint64 pid = 0;
    bool active = false;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // Nothing when unknown or unsupported.
    virtual std::optional<RunningApp> frontmostApplication() { return std::nullopt; }
    // Empty when unsupported.
    virtual QList<RunningApp> runningApplications() { return {}; }
    // False when it could not be opened.
    virtual bool openUrl(const QUrl&) { return false; }
    // False when unsupported or the process has no window.
    virtual bool activate(qint64 pid) { (void)pid; return false; }
};
