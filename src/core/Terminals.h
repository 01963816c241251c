#pragma once
#include <QString>
#include <QStringList>

// Terminal emulators, by X11 window class. They take Ctrl+Shift+V for paste, where
// Ctrl+V would reach the program inside as a literal control character.
namespace Terminals {
// Lower-case window classes (or the last part of a reverse-DNS class).
const QStringList& classes();
// Case-insensitive; "org.wezfurlong.wezterm" matches "wezterm".
bool isTerminal(const QString& windowClass);
} // namespace Terminals
