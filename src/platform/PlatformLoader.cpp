/*
 * Builds the process's Platform by picking one implementation for each capability from the session
 * found in the environment. load() sends the work to the fakes, a Wayland build, an X11 build or a
 * build with no display. Each build first installs the session-wide services, then adds the
 * display-dependent pieces, and finally calls fillMissing so that any capability still empty gets
 * its unsupported behaviour. For Wayland, gatherOffers collects what the session provides and
 * BackendChoice picks the mechanisms; a retry loop drops any mechanism whose object cannot be
 * created and then chooses again. Problems found before the log exists are kept as startup notes.
 */
#include "PlatformLoader.h"

#include "common/FileDefaults.h"
#include "fake/FakePlatform.h"
#include "linux/AtspiAccessibility.h"
#include "linux/DataControlPasteboard.h"
#include "linux/DBusActivationSignal.h"
#include "linux/DesktopBackends.h"
#include "linux/EvdevKeyboardMonitor.h"
#include "linux/FlockInstanceLock.h"
#include "linux/InotifyFolderWatcher.h"
#include "linux/KWinEavesdropSetting.h"
#include "linux/LinuxPermissions.h"
#include "linux/LinuxTrayItems.h"
#include "linux/MutterKeySynth.h"
#include "linux/PassThroughEventTap.h"
#include "linux/PulseAudioInput.h"
#include "linux/PulseSystemSound.h"
#include "linux/SessionPermissions.h"
#include "linux/SplitKeyboardMonitor.h"
#include "linux/SwayEventTap.h"
#include "linux/SwayIpc.h"
#include "linux/SwayKeyboardMonitor.h"
#include "linux/SyslogSystemLog.h"
#include "linux/VirtualKeyboardKeySynth.h"
#include "linux/WaylandClient.h"
#include "linux/X11Display.h"
#include "linux/X11EventTap.h"
#include "linux/X11KeyboardMonitor.h"
#include "linux/X11Pasteboard.h"
#include "linux/X11ScreenCapture.h"
#include "linux/X11Workspace.h"
#include "linux/XTestKeySynth.h"
#include "linux/XTestMouseSynth.h"
#include "PlatformNote.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

namespace {
// How long start-up may wait for the compositor to list what it offers. KWin, seeing the
// desktop entry we have just written, rebuilds its service cache before it answers: over
// a second on a first start.
constexpr int kWaylandConnectMs = 5000;
} // namespace

// The pieces that work on any Linux session, with or without a display.
void PlatformLoader::addSessionServices(Platform& p)
{
    // Paths must come first, because the defaults file location is derived from configDir().
    p.m_paths = std::make_unique<Paths>();
    // The FileDefaults constructor loads the file at once. createWayland reads p->m_defaults in
    // gatherOffers, so this function has to run before that call.
    p.m_defaults = std::make_unique<FileDefaults>(p.m_paths->configDir() + "/defaults.json");
    p.m_systemLog = std::make_unique<SyslogSystemLog>();
    p.m_instanceLock = std::make_unique<FlockInstanceLock>();
    p.m_activationSignal = std::make_unique<DBusActivationSignal>();
    // This is a factory rather than an object, so each createFolderWatcher() call gets an
    // independent watcher.
    p.m_folderWatchers = [] { return std::make_unique<InotifyFolderWatcher>(); };
}

// The checks run in a fixed order: the environment override, then a Wayland session, then any
// reachable X display, and otherwise the build with no display. The Wayland path does its own
// probing for Xwayland.
std::unique_ptr<Platform> PlatformLoader::load()
{
    // Only the exact value "fake" selects the fakes; any other value falls through to detection.
    if (qEnvironmentVariable("TAVI_PLATFORM") == QLatin1String("fake"))
        return std::make_unique<FakePlatform>();
    const SessionInfo session = SessionInfo::detect();
    if (session.type == SessionInfo::Type::Wayland)
        return createWayland(session);
    if (X11Display::available()) {
        std::unique_ptr<Platform> p = createX11();
        // createX11 takes no session, so the detected one is set afterwards. Its backends() keep
        // the member default, BackendChoice::x11().
        p->m_session = session;
        return p;
    }
    return createNull();
}

std::unique_ptr<Platform> PlatformLoader::createNull()
{
    // Platform's constructor is protected, and the friend declaration lets the loader call new
    // directly; std::make_unique could not reach that constructor.
    std::unique_ptr<Platform> p(new Platform(Platform::Kind::Null));
    addSessionServices(*p);
    // Sound and the microphone need no display.
    p->m_audioInput = std::make_unique<PulseAudioInput>();
    p->m_permissions = std::make_unique<LinuxPermissions>();
    p->m_systemSound = std::make_unique<PulseSystemSound>();
    p->m_accessibility = std::make_unique<AtspiAccessibility>();
    p->m_trayItems = std::make_unique<LinuxTrayItems>();
    // The choice is made from an empty session with no offers, so backends() describes a session
    // without a display rather than the X11 default.
    p->m_backends = BackendChoice::choose(SessionInfo{}, {});
    p->fillMissing();
    return p;
}

std::unique_ptr<Platform> PlatformLoader::createX11()
{
    std::unique_ptr<Platform> p(new Platform(Platform::Kind::X11));
    addSessionServices(*p);
    p->m_workspace = std::make_unique<X11Workspace>();
    p->m_keyboardMonitor = std::make_unique<X11KeyboardMonitor>();
    p->m_eventTap = std::make_unique<X11EventTap>();
    p->m_audioInput = std::make_unique<PulseAudioInput>();
    p->m_permissions = std::make_unique<LinuxPermissions>();
    p->m_systemSound = std::make_unique<PulseSystemSound>();
    p->m_pasteboard = std::make_unique<X11Pasteboard>();
    p->m_keySynth = std::make_unique<XTestKeySynth>();
    p->m_accessibility = std::make_unique<AtspiAccessibility>();
    p->m_screenCapture = std::make_unique<X11ScreenCapture>();
    p->m_mouseSynth = std::make_unique<XTestMouseSynth>();
    p->m_trayItems = std::make_unique<LinuxTrayItems>();
    p->fillMissing();
    return p;
}

SessionOffers PlatformLoader::gatherOffers(const SessionInfo& session, Defaults& defaults, const QStringList& globals)
{
    SessionOffers o;
    o.waylandGlobals = globals;
    // Sway IPC counts only when SWAYSOCK is set and names a path that exists right now. An empty
    // variable is rejected before the filesystem is touched.
    o.swayIpc = !session.swaySocket.isEmpty() && QFileInfo(session.swaySocket).exists();
    // Only KDE's eavesdrop setting is read. This runs inside Platform::get, so the PlatformNote
    // written when hotkeys are not seen is held until loading ends.
    if (session.desktop == SessionInfo::Desktop::Kde) {
        const KWinEavesdropSetting::Reading eavesdrop = KWinEavesdropSetting::read();
        o.kdeEavesdrop = KWinEavesdropSetting::hotkeySeen(eavesdrop.level);
        if (!o.kdeEavesdrop)
            PlatformNote::write(QStringLiteral("WAYLAND ") + KWinEavesdropSetting::explanation(eavesdrop));
    }
    // Device readability is probed only after the user has opted in to evdev.
    o.evdevOptIn = EvdevKeyboardMonitor::optedIn(defaults);
    if (o.evdevOptIn) {
        // QDir::System is needed because device nodes are not regular files and would otherwise be
        // filtered out.
        const QStringList devices = QDir(QStringLiteral("/dev/input")).entryList({QStringLiteral("event*")}, QDir::System);
        for (const QString& d : devices)
            if (::access(QFile::encodeName(QStringLiteral("/dev/input/") + d).constData(), R_OK) == 0) {
                // One readable event device is enough. access() checks against the process's real
                // user and group.
                o.evdevReadable = true;
                break;
            }
    }
    // Whether mutter answers is the GNOME mechanism's own business; it says so by
    // returning nothing.
    o.mutterRemoteDesktop = session.desktop == SessionInfo::Desktop::Gnome;
    return o;
}

std::unique_ptr<Platform> PlatformLoader::createWayland(const SessionInfo& session)
{
    std::unique_ptr<Platform> p(new Platform(Platform::Kind::Wayland));
    addSessionServices(*p);
    // The session is copied in before any probing, so that clearing x11Display below changes the
    // platform's copy and not the caller's.
    p->m_session = session;
    // KWin decides what our connection sees when it is made: on a first start the entry
    // naming us must be there before it, or there is no fake input until the next start.
    if (session.desktop == SessionInfo::Desktop::Kde)
        DesktopBackends::nameForKdeFakeInput();
    QString problem;
    // Waits at most kWaylandConnectMs. On failure client is null and the reason becomes a held
    // note rather than a log line, because the log does not exist yet.
    std::shared_ptr<WaylandClient> client = WaylandClient::connect(kWaylandConnectMs, &problem);
    QStringList notes;
    if (!client)
        notes << QStringLiteral("WAYLAND ") + problem;
    // With no client the offers carry no Wayland globals, so no mechanism that depends on them can
    // be chosen.
    SessionOffers offers = gatherOffers(session, *p->m_defaults, client ? client->globals() : QStringList());
    // Xwayland counts only when DISPLAY is both set and reachable. If it is not, x11Display is
    // cleared, so hasX11() and BackendChoice treat the session as having no X server.
    const bool x11 = session.hasX11() && X11Display::available();
    if (session.hasX11() && !x11)
        notes << QStringLiteral("WAYLAND Xwayland (DISPLAY=%1) 连不上").arg(session.x11Display);
    if (!x11)
        p->m_session.x11Display.clear();

    // A mechanism that turns out to be missing is taken out of the offers and the choice
    // made again, so the menu names what is really in use.
    BackendChoice choice;
    std::unique_ptr<KeyboardMonitor> global;
    std::unique_ptr<KeySynth> synth;
    // Each failed attempt removes one offer before choosing again. After four passes the loop
    // stops whatever happened; an empty synth is later covered by fillMissing.
    for (int attempt = 0; attempt < 4; ++attempt) {
        choice = BackendChoice::choose(p->m_session, offers);
        // Objects left from an earlier attempt are dropped, so a monitor or synth never outlives
        // the choice it was made for.
        global.reset();
        synth.reset();
        if (choice.monitor == BackendChoice::Monitor::Evdev && !(global = DesktopBackends::createEvdevKeyboardMonitor())) {
            offers.evdevReadable = false;
            continue;
        }
        if (choice.synth == BackendChoice::Synth::MutterRemoteDesktop && !(synth = DesktopBackends::createMutterRemoteDesktopKeySynth())) {
            offers.mutterRemoteDesktop = false;
            continue;
        }
        if (choice.synth == BackendChoice::Synth::KdeFakeInput && !(synth = DesktopBackends::createKdeFakeInputKeySynth())) {
            // The KDE fake-input global is removed by name, so the next choose() no longer sees
            // it.
            offers.waylandGlobals.removeAll(QString::fromLatin1(WaylandInterface::KdeFakeInput));
            continue;
        }
        break;
    }
    p->m_backends = choice;

    // The raw evdev pointer is taken before global is moved. The monitor stays alive inside
    // m_keyboardMonitor, which is what the mutter callback below relies on.
    auto* evdev = dynamic_cast<EvdevKeyboardMonitor*>(global.get());
    // When sway is chosen, one shared IPC connection serves both the monitor and, further down,
    // the event tap.
    std::shared_ptr<SwayIpc> sway = choice.monitor == BackendChoice::Monitor::SwayIpc ? SwayIpc::shared() : nullptr;
    if (choice.monitor == BackendChoice::Monitor::SwayIpc)
        global = std::make_unique<SwayKeyboardMonitor>(sway);
    else if (choice.monitor == BackendChoice::Monitor::XInput2)
        global = std::make_unique<X11KeyboardMonitor>();
    // With a reachable Xwayland and XInput2 chosen, the X11 monitor alone is used. Otherwise
    // SplitKeyboardMonitor pairs the global monitor, or an unsupported one, with an X11 monitor
    // when Xwayland is reachable.
    if (x11 && choice.monitor == BackendChoice::Monitor::XInput2)
        p->m_keyboardMonitor = std::move(global);
    else
        p->m_keyboardMonitor = std::make_unique<SplitKeyboardMonitor>(
            global ? std::move(global) : std::make_unique<KeyboardMonitor>(),
            x11 ? std::unique_ptr<KeyboardMonitor>(std::make_unique<X11KeyboardMonitor>()) : std::make_unique<KeyboardMonitor>());
    if (choice.swallow == BackendChoice::Swallow::SwayBindings)
        p->m_eventTap = std::make_unique<SwayEventTap>(sway ? sway : SwayIpc::shared());
    else
        p->m_eventTap = std::make_unique<PassThroughEventTap>();

    // A paste chord waits for the user's own modifiers to be let go (a double tap's
    // second press may still be down), or mutter merges them into Ctrl+Alt+V.
    if (auto* mutter = dynamic_cast<MutterKeySynth*>(synth.get()); mutter && evdev)
        mutter->setHeldModifiers([evdev] { return evdev->heldModifiers(); });
    // The virtual keyboard needs the Wayland connection. Without a client, synth is left as it was
    // after the loop, and fillMissing covers it when empty.
    if (choice.synth == BackendChoice::Synth::VirtualKeyboard && client)
        synth = std::make_unique<VirtualKeyboardKeySynth>(client);
    p->m_keySynth = std::move(synth);
    // DataControl likewise needs the client. Any other clipboard outcome leaves the pasteboard for
    // fillMissing to fill.
    if (choice.clipboard == BackendChoice::Clipboard::DataControl && client)
        p->m_pasteboard = std::make_unique<DataControlPasteboard>(client);
    else if (choice.clipboard == BackendChoice::Clipboard::X11)
        p->m_pasteboard = std::make_unique<X11Pasteboard>();

    // Window listing, accessibility, capture and mouse input are available here only through
    // Xwayland.
    if (x11) {
        p->m_workspace = std::make_unique<X11Workspace>();
        p->m_accessibility = std::make_unique<AtspiAccessibility>();
        p->m_screenCapture = std::make_unique<X11ScreenCapture>();
        p->m_mouseSynth = std::make_unique<XTestMouseSynth>();
    }
    p->m_audioInput = std::make_unique<PulseAudioInput>();
    p->m_systemSound = std::make_unique<PulseSystemSound>();
    p->m_trayItems = std::make_unique<LinuxTrayItems>();
    // The final choice is handed over together with the plain Linux permissions.
    p->m_permissions = std::make_unique<SessionPermissions>(std::make_unique<LinuxPermissions>(), choice);
    p->fillMissing();
    // Notes are stored last, after every probe has had its chance to add one; startupNotes()
    // exposes them.
    p->m_notes = notes;
    return p;
}
