/*
 * Typed readers over the abstract value(): each fetches the QVariant once and returns it only when
 * its stored type matches, else the fallback, so a key holding another type reads as absent.
 */
#include "Defaults.h"

QString Defaults::string(const QString& key, const QString& fallback) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

bool Defaults::boolOr(const QString& key, bool fallback) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

qint64 Defaults::intOr(const QString& key, qint64 fallback) const
{
    const QVariant v = value(key);
    // Any integer width counts, but a Double such as 3.0 still gives the fallback.
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return fallback;
    }
}

bool Defaults::isFalse(const QString& key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::Bool && !v.toBool();
}
