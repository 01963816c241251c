#pragma once
#include <QString>

// KDE's "Legacy X11 App Support" setting (kwinrc [Xwayland] XwaylandEavesdrops): which
// keys KWin lets X11 programs such as ours see while a Wayland window has the focus.
// The X11 keyboard monitor sees the hotkey in a Plasma Wayland session only when the
// setting lets modifiers through.
class KWinEavesdropSetting {
public:
    enum class Level {
        None,         // the default: the hotkey is never seen
        Modifiers,    // what we ask for
        Combinations, // modifiers and shortcuts with them: the hotkey is seen
        All,          // every key, letters too: works, but every X11 program sees passwords typed
        Unknown,      // a value this KWin may not know
    };
    struct Reading {
        Level level = Level::None;
        QString value; // as written in the file; empty when the key is absent
        QString file;  // the file it came from; empty when none had it
    };

    // The value of the key in the text of one kwinrc; nothing (Level::None, empty value) when absent.
    static Reading parse(const QString& kwinrcText);
    // The user's kwinrc ($XDG_CONFIG_HOME, or the home's .config), then the system's
    // ($XDG_CONFIG_DIRS, /etc/xdg): the first that has the key.
    static Reading read();
    // Whether the X11 monitor sees the hotkey with this setting.
    static bool hotkeySeen(Level level);
    // For the menu and the log: what the setting means for us and what to change.
    static QString explanation(const Reading& reading);
};
