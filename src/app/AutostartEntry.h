#pragma once
#include <QString>

// The XDG autostart entry that starts TaviMac when the user logs in:
// <config home>/autostart/TaviMac.desktop, written whole or not at all.
namespace AutostartEntry {
QString path();
// True when the entry exists and the desktop would act on it (not Hidden, not switched
// off with X-GNOME-Autostart-enabled=false).
bool isEnabled();
// Writes the entry, starting `binary`, or removes it. False, with the reason, when the
// folder or the file cannot be written or removed.
bool setEnabled(bool on, const QString& binary, QString* problem);
// The entry's text for `binary`.
QString text(const QString& binary);
} // namespace AutostartEntry
