/*
 * Turns the JSON printed by the listing scripts into menu targets for the UI test. Each public
 * function reads one array through entries(), which hides parse failures and non-object elements,
 * then filters and maps its objects into QaTarget values. The iOS path needs two listings:
 * iosBootedUdid picks the device from one, and iosApps attaches that udid to every app taken from
 * the other.
 */
#include "QaListing.h"

#include "EventFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace QaListing {
using EventFields::str;

namespace {
// The objects of one array key of the JSON object printed; empty for anything else.
QList<QJsonObject> entries(const QByteArray& out, const char* key)
{
    // Malformed output gives a null document, which is not an object, so it lists nothing instead
    // of failing.
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    QList<QJsonObject> list;
    if (!doc.isObject())
        return list;
    // A missing key or a non-array value gives an empty array, so the loop runs zero times.
    for (const QJsonValue& v : doc.object().value(QLatin1String(key)).toArray()) {
        if (v.isObject())
            list.append(v.toObject());
    }
    return list;
}
} // namespace

QList<QaTarget> desktopApps(const QByteArray& out)
{
    QList<QaTarget> items;
    for (const QJsonObject& a : entries(out, "apps")) {
        const QString name = str(a, "name");
        const QString id = str(a, "bundleId");
        if (name.isEmpty() || id.isEmpty())
            continue;
        const QString title = name + QStringLiteral("  (") + id + QLatin1Char(')');
        // Desktop entries use the "mac" platform, reuse the title as the test name and never get a
        // separator.
        items.append({title, QStringLiteral("mac"), {QStringLiteral("--mac-bundle"), id}, title, false});
    }
    return items;
}

bool androidReady(const QByteArray& out)
{
    for (const QJsonObject& d : entries(out, "devices")) {
        if (str(d, "state") == QStringLiteral("device"))
            return true;
    }
    return false;
}

QaTarget androidTarget()
{
    return {QStringLiteral("🤖 安卓:测手机当前屏上的 App"), QStringLiteral("android"), {}, QStringLiteral("手机当前 App"), false};
}

std::optional<QString> iosBootedUdid(const QByteArray& out)
{
    for (const QJsonObject& t : entries(out, "targets")) {
        if (str(t, "state") == QStringLiteral("booted")) {
            const QString udid = str(t, "udid");
            // The first booted entry decides: if its udid is empty, later booted entries are not
            // tried.
            return udid.isEmpty() ? std::nullopt : std::optional<QString>(udid);
        }
    }
    return std::nullopt;
}

QList<QaTarget> iosApps(const QByteArray& out, const QString& udid)
{
    QList<QPair<QString, QString>> apps;  // bundle id, name
    for (const QJsonObject& a : entries(out, "apps")) {
        if (str(a, "install_type") == QStringLiteral("user"))
            apps.append({str(a, "bundle_id"), str(a, "name")});
    }
    // Settings is always appended after the user apps, and its bundle id is not empty, so the
    // result holds at least one item even when the listing failed.
    apps.append({QStringLiteral("com.apple.Preferences"), QStringLiteral("设置")});
    QList<QaTarget> items;
    for (const auto& [bundle, name] : apps) {
        if (bundle.isEmpty())
            continue;
        const QString shown = name.isEmpty() ? bundle : name;
        // The name falls back to the bundle id. Only the first kept item gets separatorBefore,
        // because items.isEmpty() is true only then.
        items.append({QStringLiteral("🍎 iOS:") + shown, QStringLiteral("ios"),
                      {QStringLiteral("--ios-bundle"), bundle, QStringLiteral("--udid"), udid}, shown, items.isEmpty()});
    }
    return items;
}
} // namespace QaListing
