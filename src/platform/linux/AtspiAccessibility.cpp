/*
 * Lists running applications and opens one as an element tree through AT-SPI, adding window
 * classes and the active window from X11 when an X display exists. trusted() asks the session bus
 * for the accessibility bus address and tries to connect to it; ensureConnected() starts the
 * AT-SPI client only once trusted() passes, and applications() and application() both call it
 * first. Both checks keep their first answer for the object's lifetime. forEachApplication walks
 * the desktop's children and hands each application with its pid to a callback.
 */
#include "AtspiAccessibility.h"
#include "AtspiAccessibilityElement.h"
#include "X11Display.h"
#include "X11TopLevelWindows.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#pragma push_macro("signals")
#undef signals
#include <atspi/atspi.h>
#pragma pop_macro("signals")

namespace {
constexpr int kCallTimeoutMs = 2500;
constexpr int kStartupTimeoutMs = 5000;

// Walks the desktop's applications; stops when fn returns true.
template <typename Fn>
void forEachApplication(Fn fn)
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return;
    GError* err = nullptr;
    gint n = atspi_accessible_get_child_count(desktop, &err);
    if (err) {
        g_clear_error(&err);
        n = 0;
    }
    // A child that fails to load or reports no pid is released and skipped; otherwise the callback
    // takes over the reference to app and must either release it or keep it.
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
        if (err || !app) {
            g_clear_error(&err);
            if (app)
                g_object_unref(app);
            continue;
        }
        // An application that quit since the list was read answers with an error.
        const guint pid = atspi_accessible_get_process_id(app, &err);
        if (err || pid == 0) {
            g_clear_error(&err);
            g_object_unref(app);
            continue;
        }
        // Returning true ends the walk, for example once the wanted pid has been found.
        if (fn(app, qint64(pid)))
            break;
    }
    g_object_unref(desktop);
}
} // namespace

bool AtspiAccessibility::trusted()
{
    if (m_trusted)
        return *m_trusted;
    // Caching false before the checks makes any early failure stick: a session bus that is down on
    // the first call keeps trusted() false from then on.
    m_trusted = false;
    // The launcher publishes the private bus's address on the session bus.
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = session.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty())
        return false;
    const QString name = QStringLiteral("tavi-a11y-check");
    // A separate named connection only probes the bus and is dropped at once; the answer is
    // whether it connected.
    const bool reachable = QDBusConnection::connectToBus(address, name).isConnected();
    QDBusConnection::disconnectFromBus(name);
    m_trusted = reachable;
    return reachable;
}

bool AtspiAccessibility::promptForTrust()
{
    // Open the desktop's accessibility page and let the person decide; nothing is
    // switched on behind their back.
    if (!QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")).isEmpty())
        return QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")});
    if (!QStandardPaths::findExecutable(QStringLiteral("systemsettings")).isEmpty())
        return QProcess::startDetached(QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")});
    return false;
}

bool AtspiAccessibility::ensureConnected()
{
    if (m_connected)
        return *m_connected;
    m_connected = false;
    if (!trusted())
        return false;
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
    const int rc = atspi_init();
    // atspi_init returns 0 on a first start and 1 when already started; both count as connected.
    m_connected = rc == 0 || rc == 1;
    return *m_connected;
}

QList<RunningApp> AtspiAccessibility::applications()
{
    QList<RunningApp> out;
    if (!ensureConnected())
        return out;
    // This callback keeps nothing, so it releases each application right after reading its name.
    forEachApplication([&](AtspiAccessible* app, qint64 pid) {
        RunningApp r;
        r.pid = pid;
        GError* err = nullptr;
        gchar* name = atspi_accessible_get_name(app, &err);
        g_clear_error(&err);
        r.localizedName = name ? QString::fromUtf8(name) : QString();
        g_free(name);
        g_object_unref(app);
        out.append(r);
        return false;
    });

    // Window classes and activation come from the X server, when there is one.
    if (Display* d = X11Display::shared()) {
        X11Display::Lock lock;
        const QList<X11TopLevelWindows::TopLevel> windows = X11TopLevelWindows::list(d);
        const XID active = X11Display::activeWindow(d);
        const qint64 activePid = active ? X11Display::windowPid(d, active) : 0;
        // For each application the first top-level window with a non-empty WM class supplies
        // bundleId; active compares with the active window's pid, and activePid 0, meaning no
        // active window, matches nothing.
        for (RunningApp& r : out) {
            for (const auto& w : windows) {
                if (w.pid != r.pid)
                    continue;
                r.bundleId = X11Display::wmClass(d, w.id);
                if (!r.bundleId.isEmpty())
                    break;
            }
            r.active = activePid > 0 && r.pid == activePid;
        }
    }
    // Without an X server or a window with a class, the localized name becomes the bundle id.
    for (RunningApp& r : out)
        if (r.bundleId.isEmpty())
            r.bundleId = r.localizedName;
    return out;
}

ElementPtr AtspiAccessibility::application(qint64 pid)
{
    if (!ensureConnected())
        return nullptr;
    ElementPtr found;
    forEachApplication([&](AtspiAccessible* app, qint64 appPid) {
        if (appPid != pid) {
            g_object_unref(app);
            return false;
        }
        // The element takes over the matching reference, and a fresh gone flag is shared by every
        // element reached from this application.
        found = std::make_shared<AtspiAccessibilityElement>(app, std::make_shared<bool>(false), AtspiAccessibilityElement::Kind::Application);
        return true;
    });
    return found;
}

quint64 AtspiAccessibility::frontWindow(qint64 pid)
{
    // Needs only X11, not AT-SPI, so it answers even when trusted() is false.
    Display* d = X11Display::shared();
    if (!d)
        return 0;
    X11Display::Lock lock;
    return X11TopLevelWindows::frontWindowOf(d, pid);
}
