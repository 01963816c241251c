#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>

// The user-defaults store: key to typed value (bool, qint64, double, QString,
// QByteArray, QVariantList, QVariantMap). Safe to use from any thread.
class Defaults {
public:
    virtual ~Defaults() = default;
    // Invalid QVariant when the key is absent.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;
    // Writes pending changes now; a no-op for stores without a backing file.
    virtual void sync() {}

    bool contains(const QString& key) const { return value(key).isValid(); }
    QString string(const QString& key, const QString& fallback = {}) const;
    // The stored Bool when the key holds one, else the fallback (absent or another type).
    bool boolOr(const QString& key, bool fallback) const;
    // The stored integer when the key holds one, else the fallback.
    qint64 intOr(const QString& key, qint64 fallback) const;
    // Present and the boolean false.
    bool isFalse(const QString& key) const;
};
