#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// One chat message of a project: who said it and what.
struct DMsg {
    QString tag;  // "boss", "director" or "info"
    QString text;

    // The speaker prefix some texts arrive with ("老板:", "总监:") is not part of the message.
    static DMsg make(const QString& tag, const QString& text);
    QJsonObject toJson() const;
    // Compact JSON {"tag":…,"text":…}, written directly: a long chat is saved often.
    void appendJson(QByteArray& out) const;
    // `s` as a JSON string literal, quotes included.
    static void appendJsonString(QByteArray& out, const QString& s);
    // Absent when "tag" or "text" is missing or not a string.
    static std::optional<DMsg> fromJson(const QJsonValue& v);
};
