/*
 * Reports the active and running applications from X window properties, activates a process's
 * window, and opens URLs. Every X call runs under X11Display::Lock on the shared display.
 */
#include "X11Workspace.h"
#include "X11Display.h"

#include <QProcess>
#include <QSet>
#include <X11/Xlib.h>

std::optional<RunningApp> X11Workspace::frontmostApplication()
{
    Display* d = X11Display::shared();
    if (!d)
        return std::nullopt;
    X11Display::Lock lock;
    const XID w = X11Display::activeWindow(d);
    if (!w)
        return std::nullopt;
    RunningApp app;
    // bundleId holds the window's WM_CLASS value.
    app.bundleId = X11Display::wmClass(d, w);
    app.pid = X11Display::windowPid(d, w);
    app.localizedName = X11Display::processName(app.pid);
    app.active = true;
    return app;
}

QList<RunningApp> X11Workspace::runningApplications()
{
    QList<RunningApp> out;
    Display* d = X11Display::shared();
    if (!d)
        return out;
    X11Display::Lock lock;
    const XID active = X11Display::activeWindow(d);
    // 0 when no window is active, so no listed pid is marked active.
    const qint64 activePid = active ? X11Display::windowPid(d, active) : 0;
    QSet<qint64> seen;
    for (XID w : X11Display::clientWindows(d)) {
        const qint64 pid = X11Display::windowPid(d, w);
        // Windows without a pid are skipped, and only the first client window of each pid supplies
        // its class.
        if (pid <= 0 || seen.contains(pid))
            continue;
        seen.insert(pid);
        RunningApp app;
        app.pid = pid;
        app.bundleId = X11Display::wmClass(d, w);
        app.localizedName = X11Display::processName(pid);
        app.active = pid == activePid;
        out.append(app);
    }
    return out;
}

bool X11Workspace::openUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    // Local files are passed as paths, others as URL strings; true only means xdg-open started.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.isLocalFile() ? url.toLocalFile() : url.toString()});
}

bool X11Workspace::activate(qint64 pid)
{
    Display* d = X11Display::shared();
    if (!d || pid <= 0)
        return false;
    X11Display::Lock lock;
    // Only the first client window of the process is activated.
    for (XID w : X11Display::clientWindows(d)) {
        if (X11Display::windowPid(d, w) != pid)
            continue;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager: honoured even without a user time stamp
        e.xclient.data.l[1] = CurrentTime;
        // The request goes to the root with substructure masks, as EWMH requires for the window
        // manager to receive it.
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Mapping, raising and focusing directly also take effect when no manager handles the
        // message.
        XMapRaised(d, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        // Nothing waits for a reply, so the flush is what sends the requests now.
        XFlush(d);
        return true;
    }
    return false;
}
