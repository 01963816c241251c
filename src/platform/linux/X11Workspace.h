#pragma once
#include "../Workspace.h"

// The frontmost application is the owner of _NET_ACTIVE_WINDOW: WM_CLASS as its
// bundle identifier and its process name as the localized name.
class X11Workspace : public Workspace {
public:
    std::optional<RunningApp> frontmostApplication() override;
    QList<RunningApp> runningApplications() override;
    bool openUrl(const QUrl& url) override;
    bool activate(qint64 pid) override;
};
