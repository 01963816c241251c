#include "ProbeResult.h"

#include <QJsonDocument>

ProbeResult ProbeResult::ok(QJsonObject object)
{
    object.insert(QStringLiteral("ok"), true);
    return {std::move(object), 0};
}

ProbeResult ProbeResult::fail(const QString& message, int exitCode)
{
    QJsonObject o;
    o.insert(QStringLiteral("ok"), false);
    o.insert(QStringLiteral("error"), message);
    return {o, exitCode};
}

QByteArray ProbeResult::json() const
{
    // QJsonObject keeps its keys sorted, so the document comes out in key order.
    QByteArray out = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (!out.endsWith('\n'))
        out.append('\n');
    return out;
}
