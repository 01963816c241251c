#pragma once
#include "DMsg.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

// One project of the director: a folder the coding agent works in, and the chat about it.
struct DProject {
    QString name;
    QString path;
    QString worker;  // "claude" or "qwen"
    std::optional<QString> sessionId;
    std::vector<DMsg> chat;
    std::optional<qint64> ctxTokens;
    std::optional<QString> mode;  // "semi" or "full"; absent means "semi"
    std::optional<bool> isTask;

    // A fresh project for `folder`, named after its last path component.
    static DProject create(const QString& folder, const QString& worker);
    QString modeOrSemi() const { return mode.value_or(QStringLiteral("semi")); }

    // Compact JSON with the keys in field order (a JSON object would sort them);
    // optional fields only when present.
    QByteArray encode() const;
    // Absent when a required field is missing or of another type, or a message is malformed.
    static std::optional<DProject> fromJson(const QJsonValue& v);
};
