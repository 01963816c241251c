#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What one probe call prints (one JSON object) and its exit code.
struct ProbeResult {
    QJsonObject object;
    int exitCode = 0;

    static ProbeResult ok(QJsonObject object);
    // {"ok": false, "error": message}
    static ProbeResult fail(const QString& message, int exitCode = 1);
    // Pretty JSON with sorted keys and a final newline.
    QByteArray json() const;
};
