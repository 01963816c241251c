/*
 * Recognises terminal emulators by X11 window class: a fixed list of lower-case names, matched
 * either whole or by the part after the last dot.
 */
#include "Terminals.h"

const QStringList& Terminals::classes()
{
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const QStringList list = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("kgx"), QStringLiteral("konsole"),
        QStringLiteral("kitty"), QStringLiteral("alacritty"), QStringLiteral("wezterm"),
        QStringLiteral("wezterm-gui"), QStringLiteral("foot"), QStringLiteral("footclient"),
        QStringLiteral("tilix"), QStringLiteral("terminator"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("urxvt"), QStringLiteral("rxvt"), QStringLiteral("st"), QStringLiteral("st-256color"),
        QStringLiteral("sakura"), QStringLiteral("terminology"), QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"), QStringLiteral("qterminal"), QStringLiteral("deepin-terminal"),
        QStringLiteral("guake"), QStringLiteral("tilda"), QStringLiteral("yakuake"), QStringLiteral("ghostty"),
        QStringLiteral("cool-retro-term"), QStringLiteral("roxterm"), QStringLiteral("terminal"),
        QStringLiteral("console"), QStringLiteral("ptyxis"), QStringLiteral("blackbox"),
    };
    return list;
}

bool Terminals::isTerminal(const QString& windowClass)
{
    // For example, " Konsole " becomes "konsole".
    const QString c = windowClass.trimmed().toLower();
    if (c.isEmpty())
        return false;
    if (classes().contains(c))
        return true;
    // Reverse-DNS classes: org.gnome.Terminal, com.gexperts.Tilix, org.wezfurlong.wezterm.
    const int dot = c.lastIndexOf(QLatin1Char('.'));
    // "org.gnome.Terminal" yields "terminal", which is in the list. dot > 0 rejects a leading dot
    // and dot + 1 < size rejects a trailing one, so neither ".kitty" nor "kitty." matches.
    return dot > 0 && dot + 1 < c.size() && c.contains(QLatin1Char('.')) && classes().contains(c.mid(dot + 1));
}
