#include "X11TrayIcons.h"

#include "TrayElement.h"
#include "X11Display.h"
#include "XTestMouseSynth.h"

#include <X11/Xatom.h>

// Xlib makes Success a macro; the element result keeps a name of its own.
namespace {
constexpr int kActionDone = AXResult::Success;
} // namespace

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace {
// Tray hosts nest icons a few windows deep (panel, socket, icon); a bound keeps a strange
// host from making the walk long.
constexpr int kMaxDepth = 8;
constexpr int kMaxWindows = 4000;

QList<XID> childrenOf(Display* d, XID w, XID* parentOut = nullptr)
{
    QList<XID> out;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n; ++i)
            out.append(children[i]);
        if (children)
            XFree(children);
        if (parentOut)
            *parentOut = parent;
    }
    return out;
}

// The process of a window: its own _NET_WM_PID, else that of its client leader.
qint64 pidOf(Display* d, XID w)
{
    if (const qint64 pid = X11Display::windowPid(d, w))
        return pid;
    const auto leader = X11Display::property32(d, w, "WM_CLIENT_LEADER", XA_WINDOW);
    if (!leader.isEmpty() && leader.first() && leader.first() != w)
        return X11Display::windowPid(d, leader.first());
    return 0;
}

XID topLevelOf(Display* d, XID w)
{
    const XID root = DefaultRootWindow(d);
    for (int i = 0; i < 32 && w && w != root; ++i) {
        XID parent = 0;
        childrenOf(d, w, &parent);
        if (!parent || parent == root)
            return w;
        w = parent;
    }
    return 0;
}

QString textProperty(Display* d, XID w, const char* name, const char* type)
{
    const Atom prop = XInternAtom(d, name, True);
    const Atom wanted = XInternAtom(d, type, True);
    if (prop == None || wanted == None)
        return {};
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    if (XGetWindowProperty(d, w, prop, 0, 1024, False, wanted, &actual, &format, &n, &after, &data) == Success && data) {
        if (actual == wanted && format == 8)
            out = type == QLatin1String("UTF8_STRING") ? QString::fromUtf8(reinterpret_cast<const char*>(data), int(n))
                                                       : QString::fromLatin1(reinterpret_cast<const char*>(data), int(n));
        XFree(data);
    }
    return out;
}

QString labelOf(Display* d, XID w)
{
    QString label = textProperty(d, w, "_NET_WM_NAME", "UTF8_STRING");
    if (label.isEmpty())
        label = textProperty(d, w, "WM_NAME", "STRING");
    if (label.isEmpty()) {
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            label = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
    }
    return label;
}

struct Walk {
    Display* d;
    Atom xembedInfo;
    int visited = 0;
    QList<X11TrayIcons::Icon> icons;

    void visit(XID w, int depth)
    {
        if (depth > kMaxDepth || ++visited > kMaxWindows)
            return;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable)
            return;
        if (depth > 0 && X11Display::hasProperty(d, w, xembedInfo)) {
            X11TrayIcons::Icon icon;
            icon.window = w;
            icon.pid = pidOf(d, w);
            icon.label = labelOf(d, w);
            int x = 0, y = 0;
            ::Window child = 0;
            XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
            icon.frame = QRect(x, y, attrs.width, attrs.height);
            icons.append(icon);
            return; // an icon's own children are its business
        }
        for (XID c : childrenOf(d, w))
            visit(c, depth + 1);
    }
};
} // namespace

QList<X11TrayIcons::Icon> X11TrayIcons::list(Display* d)
{
    if (!d)
        return {};
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(d));
    const XID owner = XGetSelectionOwner(d, XInternAtom(d, selection.constData(), False));
    if (!owner)
        return {};
    Walk walk{d, XInternAtom(d, "_XEMBED_INFO", False), 0, {}};

    // The selection owner need not hold the icons itself (trayer keeps them in a panel
    // window): search every top-level window of the host's process.
    QList<XID> hostWindows;
    if (const XID top = topLevelOf(d, owner))
        hostWindows.append(top);
    if (const qint64 hostPid = pidOf(d, owner)) {
        for (XID top : childrenOf(d, DefaultRootWindow(d))) {
            if (hostWindows.contains(top))
                continue;
            bool mine = pidOf(d, top) == hostPid;
            // Under a window manager the root's child is a frame around the host's window.
            if (!mine)
                for (XID inner : childrenOf(d, top))
                    mine = mine || pidOf(d, inner) == hostPid;
            if (mine)
                hostWindows.append(top);
        }
    }
    for (XID top : hostWindows)
        walk.visit(top, 0);

    std::stable_sort(walk.icons.begin(), walk.icons.end(), [](const Icon& a, const Icon& b) {
        return a.frame.x() != b.frame.x() ? a.frame.x() < b.frame.x() : a.frame.y() < b.frame.y();
    });
    return walk.icons;
}

QList<ElementPtr> X11TrayIcons::elementsOf(qint64 pid)
{
    QList<ElementPtr> out;
    Display* d = X11Display::shared();
    if (!d || pid <= 0)
        return out;
    QList<Icon> icons;
    {
        X11Display::Lock lock;
        icons = list(d);
    }
    for (const Icon& icon : icons) {
        if (icon.pid != pid)
            continue;
        // An icon has no press of its own: a press is a left click, which the probe does
        // at the icon's centre. Its menu opens on the right button, as it does for a person.
        const QPoint centre = icon.frame.center();
        auto showMenu = [centre](const QString&) {
            return XTestMouseSynth().click(centre, 3, 1) ? kActionDone : AXResult::CannotComplete;
        };
        out.append(std::make_shared<TrayElement>(QStringLiteral("AXMenuBarItem"), icon.label, QRectF(icon.frame),
                                                 QStringList{QStringLiteral("AXShowMenu")}, showMenu));
    }
    return out;
}
