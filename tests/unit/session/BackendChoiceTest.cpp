/*
 * Table-driven tests for session detection and backend selection. One table checks how
 * SessionInfo::fromEnvironment reads the session type and desktop from environment variables. The
 * other feeds that parsed session plus a SessionOffers record into BackendChoice::choose, then
 * checks the monitor, synth, clipboard and swallow backends it picks and the hints it returns.
 * Environments are built from literal pairs by env(). Offer records are made by copying a base
 * record and changing single fields. Enum values travel through the tables as ints and are
 * compared after casting.
 */
#include "platform/BackendChoice.h"

#include <QtTest>

// Registering these two types lets QTest store them as data-table columns and QFETCH them back.
Q_DECLARE_METATYPE(SessionOffers)
Q_DECLARE_METATYPE(QProcessEnvironment)

namespace {
using M = BackendChoice::Monitor;
using S = BackendChoice::Synth;
using C = BackendChoice::Clipboard;
using W = BackendChoice::Swallow;

// Holds only the given pairs, not the running process's variables; a repeated key replaces the
// earlier value, as QProcessEnvironment::insert does.
QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> vars)
{
    QProcessEnvironment e;
    for (const auto& [k, v] : vars)
        e.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return e;
}

// The globals the wlroots rows expect a compositor to advertise: a seat, the virtual keyboard and
// data control.
const QStringList kWlroots{QStringLiteral("wl_seat"), QString::fromLatin1(WaylandInterface::VirtualKeyboard),
                           QString::fromLatin1(WaylandInterface::DataControl)};
} // namespace

class BackendChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void sessionFromEnvironment_data()
    {
        QTest::addColumn<QProcessEnvironment>("environment");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("desktop");
        using T = SessionInfo::Type;
        using D = SessionInfo::Desktop;
        // These rows show that XDG_SESSION_TYPE alone does not decide the type: Wayland also needs
        // WAYLAND_DISPLAY, and an x11 type wins over an inherited Wayland socket.
        QTest::newRow("plain X11") << env({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "XFCE"}}) << int(T::X11) << int(D::Other);
        QTest::newRow("GNOME Wayland") << env({{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}) << int(T::Wayland) << int(D::Gnome);
        // XDG_CURRENT_DESKTOP may be a colon-separated list, and ubuntu:GNOME must still be read
        // as GNOME.
        QTest::newRow("Ubuntu list") << env({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}) << int(T::Wayland) << int(D::Gnome);
        QTest::newRow("KDE Wayland") << env({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}}) << int(T::Wayland) << int(D::Kde);
        // With neither a desktop name nor a session type, a Wayland socket plus SWAYSOCK is enough
        // to mark the session as sway.
        QTest::newRow("sway without desktop name") << env({{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}}) << int(T::Wayland) << int(D::Sway);
        QTest::newRow("X11 session that inherited a Wayland socket") << env({{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "x11"}}) << int(T::X11) << int(D::Other);
        // The type says wayland but no WAYLAND_DISPLAY exists, so only the X display remains and
        // the result is X11.
        QTest::newRow("Wayland type but no socket: the X server") << env({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}) << int(T::X11) << int(D::Other);
        // A tty session with no display variables maps to None.
        QTest::newRow("nothing") << env({{"XDG_SESSION_TYPE", "tty"}}) << int(T::None) << int(D::Other);
    }
    void sessionFromEnvironment()
    {
        QFETCH(QProcessEnvironment, environment);
        QFETCH(int, type);
        QFETCH(int, desktop);
        const SessionInfo s = SessionInfo::fromEnvironment(environment);
        QCOMPARE(int(s.type), type);
        QCOMPARE(int(s.desktop), desktop);
    }

    void choice_data()
    {
        QTest::addColumn<QProcessEnvironment>("environment");
        QTest::addColumn<SessionOffers>("offers");
        QTest::addColumn<int>("monitor");
        QTest::addColumn<int>("synth");
        QTest::addColumn<int>("clipboard");
        QTest::addColumn<int>("swallow");
        QTest::addColumn<QString>("hint"); // a word one of the hints must contain, or empty for none

        const auto gnome = env({{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
        const auto kde = env({{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}});
        const auto sway = env({{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}, {"SWAYSOCK", "/run/sway.sock"}});
        const auto wlroots = env({{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}});
        const auto noXwayland = env({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "sway"}, {"SWAYSOCK", "/run/sway.sock"}});

        // none is default-constructed and stands for a compositor that offers nothing. The other
        // records are copies with one or two fields changed, so neighbouring rows differ by a
        // single capability.
        SessionOffers none;
        SessionOffers wlr;
        wlr.waylandGlobals = kWlroots;
        SessionOffers swayAll = wlr;
        swayAll.swayIpc = true;
        SessionOffers swayRefused; // IPC there, both protocols refused
        swayRefused.swayIpc = true;
        SessionOffers kdeOn;
        kdeOn.kdeEavesdrop = true;
        kdeOn.waylandGlobals = {QString::fromLatin1(WaylandInterface::KdeFakeInput), QString::fromLatin1(WaylandInterface::DataControl)};
        SessionOffers kdeOff = kdeOn;
        kdeOff.kdeEavesdrop = false;
        SessionOffers kdeBare; // no eavesdrop, no fake input, no data-control
        SessionOffers gnomeRd;
        gnomeRd.mutterRemoteDesktop = true;
        // gnomeEvdev sets both the opt-in and readable devices. gnomeNoGroup opts in without
        // readable devices, which must leave the monitor at None with a re-login hint.
        SessionOffers gnomeEvdev = gnomeRd;
        gnomeEvdev.evdevOptIn = true;
        gnomeEvdev.evdevReadable = true;
        SessionOffers gnomeNoGroup = gnomeRd;
        gnomeNoGroup.evdevOptIn = true;

        // On X11 every backend comes from the X server, and no hint is expected.
        QTest::newRow("X11") << env({{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}) << none
                             << int(M::XInput2) << int(S::XTest) << int(C::X11) << int(W::X11Grab) << QString();
        // No GNOME offer lists a data-control global, so the clipboard stays X11 through Xwayland
        // in every GNOME row, and nothing can swallow keys.
        QTest::newRow("GNOME, remote desktop, no evdev") << gnome << gnomeRd
                             << int(M::None) << int(S::MutterRemoteDesktop) << int(C::X11) << int(W::None) << QStringLiteral("input 组");
        QTest::newRow("GNOME, evdev opted in") << gnome << gnomeEvdev
                             << int(M::Evdev) << int(S::MutterRemoteDesktop) << int(C::X11) << int(W::None) << QStringLiteral("Esc");
        QTest::newRow("GNOME, evdev opted in, not in the input group") << gnome << gnomeNoGroup
                             << int(M::None) << int(S::MutterRemoteDesktop) << int(C::X11) << int(W::None) << QStringLiteral("重新登录");
        QTest::newRow("GNOME, remote desktop missing") << gnome << none
                             << int(M::None) << int(S::None) << int(C::X11) << int(W::None) << QStringLiteral("Ctrl+V");
        // With eavesdropping on, KDE keeps XInput2 monitoring through Xwayland. Without it the
        // monitor drops to None and the hint names the setting to change.
        QTest::newRow("KDE with eavesdrop") << kde << kdeOn
                             << int(M::XInput2) << int(S::KdeFakeInput) << int(C::DataControl) << int(W::None) << QStringLiteral("fake_input");
        QTest::newRow("KDE without eavesdrop") << kde << kdeOff
                             << int(M::None) << int(S::KdeFakeInput) << int(C::DataControl) << int(W::None) << QStringLiteral("XwaylandEavesdrops=Modifiers");
        // When neither fake input nor data-control is offered, synth becomes None and the
        // clipboard falls back to X11.
        QTest::newRow("KDE refusing fake input and data-control") << kde << kdeBare
                             << int(M::None) << int(S::None) << int(C::X11) << int(W::None) << QStringLiteral("Ctrl+V");
        QTest::newRow("sway") << sway << swayAll
                             << int(M::SwayIpc) << int(S::VirtualKeyboard) << int(C::DataControl) << int(W::SwayBindings) << QString();
        // Losing the sway IPC costs monitoring and swallowing, but the Wayland protocols still
        // provide synth and clipboard.
        QTest::newRow("sway, IPC socket gone") << sway << wlr
                             << int(M::None) << int(S::VirtualKeyboard) << int(C::DataControl) << int(W::None) << QStringLiteral("--toggle");
        QTest::newRow("sway refusing both protocols") << sway << swayRefused
                             << int(M::SwayIpc) << int(S::None) << int(C::X11) << int(W::SwayBindings) << QStringLiteral("zwp_virtual_keyboard_manager_v1");
        // noXwayland has no DISPLAY, so with data-control also refused, the clipboard has no
        // backend at all.
        QTest::newRow("sway without Xwayland or protocols") << noXwayland << swayRefused
                             << int(M::SwayIpc) << int(S::None) << int(C::None) << int(W::SwayBindings) << QStringLiteral("Ctrl+V");
        QTest::newRow("unknown wlroots compositor") << wlroots << wlr
                             << int(M::None) << int(S::VirtualKeyboard) << int(C::DataControl) << int(W::None) << QStringLiteral("--toggle");
        // An empty environment selects nothing, and the --toggle hint must still be given.
        QTest::newRow("no session at all") << env({}) << none
                             << int(M::None) << int(S::None) << int(C::None) << int(W::None) << QStringLiteral("--toggle");
    }
    void choice()
    {
        QFETCH(QProcessEnvironment, environment);
        QFETCH(SessionOffers, offers);
        QFETCH(int, monitor);
        QFETCH(int, synth);
        QFETCH(int, clipboard);
        QFETCH(int, swallow);
        QFETCH(QString, hint);
        // choose gets the parsed SessionInfo, so each row tests environment parsing and backend
        // choice together.
        const BackendChoice c = BackendChoice::choose(SessionInfo::fromEnvironment(environment), offers);
        QCOMPARE(int(c.monitor), monitor);
        QCOMPARE(int(c.synth), synth);
        QCOMPARE(int(c.clipboard), clipboard);
        QCOMPARE(int(c.swallow), swallow);
        // An empty hint column demands no hints at all. On failure the joined hints are printed to
        // show what was produced.
        if (hint.isEmpty()) {
            QVERIFY2(c.hints.isEmpty(), qPrintable(c.hints.join(u'\n')));
        } else {
            const QString all = c.hints.join(u'\n');
            QVERIFY2(all.contains(hint), qPrintable(all));
        }
        // Whatever is missing, the way out is named.
        if (c.monitor == M::None)
            QVERIFY(c.hints.join(u'\n').contains(QStringLiteral("TaviMac --toggle")));
    }
};

QTEST_GUILESS_MAIN(BackendChoiceTest)
#include "BackendChoiceTest.moc"
