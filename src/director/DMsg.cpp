/*
 * Builds, reads and writes chat messages. appendJson writes the same two-key object as toJson
 * straight into a byte buffer, with its own JSON string escaping.
 */
#include "DMsg.h"

DMsg DMsg::make(const QString& tag, const QString& text)
{
    // At most one prefix is removed, and only once: "老板:hi" becomes "hi".
    for (const QString& prefix : {QStringLiteral("老板:"), QStringLiteral("总监:")}) {
        if (text.startsWith(prefix))
            return {tag, text.mid(prefix.size())};
    }
    return {tag, text};
}

QJsonObject DMsg::toJson() const
{
    return {{QStringLiteral("tag"), tag}, {QStringLiteral("text"), text}};
}

std::optional<DMsg> DMsg::fromJson(const QJsonValue& v)
{
    const QJsonObject o = v.toObject();
    const QJsonValue tag = o.value(QStringLiteral("tag"));
    const QJsonValue text = o.value(QStringLiteral("text"));
    // A non-object gives an empty object, whose lookups are undefined, so any non-object is
    // rejected.
    if (!v.isObject() || !tag.isString() || !text.isString())
        return std::nullopt;
    return DMsg{tag.toString(), text.toString()};
}

void DMsg::appendJsonString(QByteArray& out, const QString& s)
{
    static const char kHex[] = "0123456789abcdef";
    const QByteArray utf8 = s.toUtf8();
    out += '"';
    // Escaping works on UTF-8 bytes; bytes of multi-byte characters are at least 0x80 and are
    // copied unchanged.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += kHex[u >> 4];
                out += kHex[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void DMsg::appendJson(QByteArray& out) const
{
    out += "{\"tag\":";
    appendJsonString(out, tag);
    out += ",\"text\":";
    appendJsonString(out, text);
    out += '}';
}
