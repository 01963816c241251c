/*
 * Creates, serialises and parses director projects. encode() builds the JSON by hand so the keys
 * keep field order, with messages written by DMsg::appendJson. fromJson requires name, path,
 * worker and chat, and rejects the whole record when any message, or any optional key that is
 * present, has the wrong type.
 */
#include "DProject.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

DProject DProject::create(const QString& folder, const QString& worker)
{
    DProject p;
    // cleanPath drops a trailing slash, so "/home/u/app/" is named "app"; "/" has no file name,
    // and its path becomes the name.
    p.path = QDir::cleanPath(folder);
    p.name = QFileInfo(p.path).fileName();
    if (p.name.isEmpty())
        p.name = p.path;
    p.worker = worker;
    return p;
}

namespace {
QByteArray jsonValue(const QJsonValue& v)
{
    // QJsonDocument holds only arrays and objects, so the value is wrapped in a one-element array
    // and the brackets are cut off, which leaves it escaped as Qt writes it.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}
} // namespace

QByteArray DProject::encode() const
{
    QByteArray out = "{\"name\":" + jsonValue(name) + ",\"path\":" + jsonValue(path) + ",\"worker\":" + jsonValue(worker);
    if (sessionId)
        out += ",\"sessionId\":" + jsonValue(*sessionId);
    out += ",\"chat\":[";
    for (size_t i = 0; i < chat.size(); ++i) {
        if (i)
            out += ',';
        chat[i].appendJson(out);
    }
    out += ']';
    // Written as plain integer digits.
    if (ctxTokens)
        out += ",\"ctxTokens\":" + QByteArray::number(*ctxTokens);
    if (mode)
        out += ",\"mode\":" + jsonValue(*mode);
    // Written only when set, whichever its value.
    if (isTask)
        out += *isTask ? QByteArrayLiteral(",\"isTask\":true") : QByteArrayLiteral(",\"isTask\":false");
    return out + '}';
}

namespace {
// An integer-valued JSON number within the range a double holds exactly.
std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The round-trip cast rejects fractions, for example 1.5 becomes 1 and differs; the bound is
    // 2^53, beyond which doubles skip integers.
    if (d != static_cast<double>(static_cast<qint64>(d)) || qAbs(d) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}
} // namespace

std::optional<DProject> DProject::fromJson(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue worker = o.value(QStringLiteral("worker"));
    const QJsonValue chat = o.value(QStringLiteral("chat"));
    if (!name.isString() || !path.isString() || !worker.isString() || !chat.isArray())
        return std::nullopt;
    DProject p;
    p.name = name.toString();
    p.path = path.toString();
    p.worker = worker.toString();
    // One malformed message rejects the whole project.
    for (const QJsonValue& m : chat.toArray()) {
        std::optional<DMsg> msg = DMsg::fromJson(m);
        if (!msg)
            return std::nullopt;
        p.chat.push_back(*msg);
    }
    // Optional keys of another type make the record unreadable, as a decoder would.
    const QJsonValue sid = o.value(QStringLiteral("sessionId"));
    if (!sid.isUndefined()) {
        if (!sid.isString())
            return std::nullopt;
        p.sessionId = sid.toString();
    }
    const QJsonValue ctx = o.value(QStringLiteral("ctxTokens"));
    if (!ctx.isUndefined()) {
        // A fractional or non-numeric ctxTokens fails here.
        p.ctxTokens = wholeNumber(ctx);
        if (!p.ctxTokens)
            return std::nullopt;
    }
    const QJsonValue mode = o.value(QStringLiteral("mode"));
    if (!mode.isUndefined()) {
        if (!mode.isString())
            return std::nullopt;
        p.mode = mode.toString();
    }
    const QJsonValue task = o.value(QStringLiteral("isTask"));
    if (!task.isUndefined()) {
        if (!task.isBool())
            return std::nullopt;
        p.isTask = task.toBool();
    }
    return p;
}
