#include "DMsg.h"

DMsg DMsg::make(const QString& tag, const QString& text)
{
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
    if (!v.isObject() || !tag.isString() || !text.isString())
        return std::nullopt;
    return DMsg{tag.toString(), text.toString()};
}
