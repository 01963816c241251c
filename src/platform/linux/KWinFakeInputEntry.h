#pragma once
#include <QString>

// The desktop entry through which KWin grants org_kde_kwin_fake_input: KWin looks up the
// connecting executable among the desktop entries and offers the interface when the
// entry lists it in X-KDE-Wayland-Interfaces. Kept in the user's applications folder
// ($XDG_DATA_HOME/applications; TAVI_HOME stands in for the home).
class KWinFakeInputEntry {
public:
    static QString fileName() { return QStringLiteral("TaviMac-kwin-fake-input.desktop"); }
    static QString path();
    // The entry naming this executable (an absolute path).
    static QString text(const QString& executable);
    // Writes the entry unless it already says exactly this (temporary file, then
    // rename). False, with *error, when it cannot be written.
    static bool install(const QString& executable, QString* error = nullptr);
    static bool remove();
};
