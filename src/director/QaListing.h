#pragma once
#include "QaTarget.h"

#include <QByteArray>
#include <QList>
#include <optional>

// What the listing scripts print, turned into menu entries. Output that is not the
// expected JSON counts as listing nothing.
namespace QaListing {
// ax_mac.py apps: {"apps":[{"name","bundleId"}]}; entries with an empty name or id are skipped.
QList<QaTarget> desktopApps(const QByteArray& out);
// ax_android.py devices: whether any entry of "devices" has "state" "device".
bool androidReady(const QByteArray& out);
QaTarget androidTarget();
// ax_ios.py targets: the "udid" of the first entry whose "state" is "booted".
std::optional<QString> iosBootedUdid(const QByteArray& out);
// ax_ios.py apps: user-installed apps plus Settings, those with a bundle id.
QList<QaTarget> iosApps(const QByteArray& out, const QString& udid);
} // namespace QaListing
