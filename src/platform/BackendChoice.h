#pragma once
#include "SessionInfo.h"

#include <QStringList>

// What the session was found to offer, gathered once at start-up by the loader.
struct SessionOffers {
    QStringList waylandGlobals;      // interfaces the compositor advertised to us
    bool swayIpc = false;            // SWAYSOCK names a socket that exists
    bool kdeEavesdrop = false;       // kwinrc [Xwayland] XwaylandEavesdrops lets Xwayland see modifiers
    bool evdevOptIn = false;         // the user chose to let us read /dev/input
    bool evdevReadable = false;      // some /dev/input/event* is readable by us
    bool mutterRemoteDesktop = false; // org.gnome.Mutter.RemoteDesktop is on the session bus

    bool offers(const char* interfaceName) const { return waylandGlobals.contains(QLatin1String(interfaceName)); }
};

// Which mechanism serves each capability in this session, and what the user has to do
// about the ones that are missing. A pure decision: same inputs, same choice.
struct BackendChoice {
    enum class Monitor { XInput2, SwayIpc, Evdev, None };
    enum class Synth { XTest, VirtualKeyboard, KdeFakeInput, MutterRemoteDesktop, None };
    enum class Clipboard { X11, DataControl, None };
    enum class Overlay { Xcb, None };
    enum class Swallow { X11Grab, SwayBindings, None };

    Monitor monitor = Monitor::None;
    Synth synth = Synth::None;
    Clipboard clipboard = Clipboard::None;
    Overlay overlay = Overlay::None;
    Swallow swallow = Swallow::None;
    // One line per thing the user must allow or do, in the words the menu shows.
    QStringList hints;

    static BackendChoice choose(const SessionInfo& session, const SessionOffers& offers);
    // The plain X11 session of before: every capability through the X server.
    static BackendChoice x11();

    // Short Chinese names for the menu and the log.
    static QString name(Monitor);
    static QString name(Synth);
    static QString name(Clipboard);
    // "热键：sway IPC 绑定；打字：虚拟键盘；剪贴板：data-control"
    QString summary() const;
    bool operator==(const BackendChoice&) const = default;
};

// The Wayland interface names the choice looks for.
namespace WaylandInterface {
constexpr const char* VirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr const char* DataControl = "zwlr_data_control_manager_v1";
constexpr const char* KdeFakeInput = "org_kde_kwin_fake_input";
} // namespace WaylandInterface
