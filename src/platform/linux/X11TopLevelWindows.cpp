/*
 * Lists application top-level windows topmost first. It uses the window manager's stacking list
 * when there is one and otherwise the root's children, each mapped to its client window.
 * frontWindowOf picks the first viewable window of a process from that list.
 */
#include "X11TopLevelWindows.h"
#include "X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
// Empty when the root has no such property.
QList<XID> windowList(Display* d, const char* property)
{
    QList<XID> out;
    for (unsigned long w : X11Display::property32(d, DefaultRootWindow(d), property, XA_WINDOW))
        out.append(w);
    return out;
}

// A root child is either the client itself (no window manager) or a frame holding it.
XID clientOf(Display* d, XID w, Atom wmState, Atom wmPid)
{
    // A window with WM_STATE or _NET_WM_PID counts as the client. Otherwise only its direct
    // children are searched for WM_STATE, and the result is 0 when none has it.
    if (X11Display::hasProperty(d, w, wmState) || X11Display::hasProperty(d, w, wmPid))
        return w;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    XID found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i)
            if (X11Display::hasProperty(d, children[i], wmState))
                found = children[i];
        if (children)
            XFree(children);
    }
    return found;
}
} // namespace

QList<X11TopLevelWindows::TopLevel> X11TopLevelWindows::list(Display* d)
{
    QList<TopLevel> out;
    if (!d)
        return out;
    // With only_if_exists set, an atom nobody has created comes back as None instead of being
    // made.
    const Atom wmState = XInternAtom(d, "WM_STATE", True);
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", True);

    // The manager's stacking list is bottom to top; so is the root's child list.
    QList<XID> stack = windowList(d, "_NET_CLIENT_LIST_STACKING");
    // An empty stacking list is taken to mean no window manager, so the root's children stand in
    // for it.
    const bool managed = !stack.isEmpty();
    if (!managed) {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i)
                stack.append(children[i]);
            if (children)
                XFree(children);
        }
    }
    // Walking backward turns the bottom-to-top stack into a topmost-first result.
    for (qsizetype i = stack.size() - 1; i >= 0; --i) {
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, stack[i], &attrs))
            continue;
        // Menus and tooltips are not anybody's window.
        if (attrs.override_redirect)
            continue;
        // Stacking-list entries are already clients; only root children may be frames needing
        // clientOf.
        const XID client = managed ? stack[i] : clientOf(d, stack[i], wmState, wmPid);
        if (!client)
            continue;
        TopLevel w;
        w.id = client;
        // 0 when the client carries no _NET_WM_PID, so it never matches a positive pid in
        // frontWindowOf.
        w.pid = X11Display::windowPid(d, client);
        w.viewable = attrs.map_state == IsViewable;
        out.append(w);
    }
    return out;
}

XID X11TopLevelWindows::frontWindowOf(Display* d, qint64 pid)
{
    if (pid <= 0)
        return 0;
    // Because list is topmost first, the first match is the front window; like list, this expects
    // the caller to hold X11Display::Lock.
    for (const TopLevel& w : list(d))
        if (w.pid == pid && w.viewable)
            return w.id;
    return 0;
}
