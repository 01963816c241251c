#pragma once
#include <QProcessEnvironment>
#include <QString>

// What kind of graphical session the app was started in, read from the environment the
// session manager sets. Nothing here talks to a server.
struct SessionInfo {
    enum class Type { X11, Wayland, None };
    enum class Desktop { Gnome, Kde, Sway, Other };

    Type type = Type::None;
    Desktop desktop = Desktop::Other;
    QString desktopName;    // XDG_CURRENT_DESKTOP as set, for the log
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString x11Display;     // DISPLAY (Xwayland in a Wayland session)
    QString swaySocket;     // SWAYSOCK

    bool hasX11() const { return !x11Display.isEmpty(); }
    // A Wayland session whose X11 server is only there for older applications.
    bool isWayland() const { return type == Type::Wayland; }

    static SessionInfo fromEnvironment(const QProcessEnvironment& env);
    static SessionInfo detect() { return fromEnvironment(QProcessEnvironment::systemEnvironment()); }
    // "Wayland (sway)", "X11 (GNOME)"... for the log and the menu.
    QString describe() const;
};
