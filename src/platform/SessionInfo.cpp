#include "SessionInfo.h"

#include <QStringList>

namespace {
SessionInfo::Desktop desktopFrom(const QString& current, const QString& swaySocket)
{
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
    for (const QString& part : current.split(u':', Qt::SkipEmptyParts)) {
        const QString d = part.trimmed().toLower();
        if (d == QLatin1String("gnome") || d == QLatin1String("gnome-classic") || d == QLatin1String("ubuntu"))
            return SessionInfo::Desktop::Gnome;
        if (d == QLatin1String("kde") || d == QLatin1String("plasma"))
            return SessionInfo::Desktop::Kde;
        if (d == QLatin1String("sway"))
            return SessionInfo::Desktop::Sway;
    }
    // sway sets SWAYSOCK for everything it starts; many sway setups set no desktop name.
    if (!swaySocket.isEmpty())
        return SessionInfo::Desktop::Sway;
    return SessionInfo::Desktop::Other;
}
} // namespace

SessionInfo SessionInfo::fromEnvironment(const QProcessEnvironment& env)
{
    SessionInfo s;
    s.desktopName = env.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    s.waylandDisplay = env.value(QStringLiteral("WAYLAND_DISPLAY"));
    s.x11Display = env.value(QStringLiteral("DISPLAY"));
    s.swaySocket = env.value(QStringLiteral("SWAYSOCK"));
    s.desktop = desktopFrom(s.desktopName, s.swaySocket);
    const QString type = env.value(QStringLiteral("XDG_SESSION_TYPE")).toLower();
    // XDG_SESSION_TYPE is missing when a compositor is started by hand (or over ssh);
    // the display variables then say what there is.
    if (type == QLatin1String("wayland") || (type != QLatin1String("x11") && !s.waylandDisplay.isEmpty()))
        s.type = Type::Wayland;
    else if (!s.x11Display.isEmpty())
        s.type = Type::X11;
    else
        s.type = Type::None;
    // A Wayland session type with no Wayland socket to reach is of no use to us; an X
    // server reachable from it still is.
    if (s.type == Type::Wayland && s.waylandDisplay.isEmpty())
        s.type = s.x11Display.isEmpty() ? Type::None : Type::X11;
    return s;
}

QString SessionInfo::describe() const
{
    QString t;
    switch (type) {
    case Type::X11: t = QStringLiteral("X11"); break;
    case Type::Wayland: t = QStringLiteral("Wayland"); break;
    case Type::None: t = QStringLiteral("无图形会话"); break;
    }
    QString d;
    switch (desktop) {
    case Desktop::Gnome: d = QStringLiteral("GNOME"); break;
    case Desktop::Kde: d = QStringLiteral("KDE Plasma"); break;
    case Desktop::Sway: d = QStringLiteral("sway"); break;
    case Desktop::Other: d = desktopName.isEmpty() ? QStringLiteral("未知桌面") : desktopName; break;
    }
    return QStringLiteral("%1 (%2)").arg(t, d);
}
