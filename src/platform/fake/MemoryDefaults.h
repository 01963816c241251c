/*
 * Holds settings in a map guarded by a mutex, so it can be read and written from several threads;
 * value() of a missing key returns an invalid QVariant.
 */
#pragma once
#include "../Defaults.h"

#include <QMutex>
#include <QVariantMap>

class MemoryDefaults : public Defaults {
public:
    QVariant value(const QString& key) const override
    {
        QMutexLocker l(&m_mutex);
        return m_values.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override
    {
        QMutexLocker l(&m_mutex);
        /* Storing an invalid QVariant deletes the key, so a later value() gives exactly what an
           unset key gives. */
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
    }
    void remove(const QString& key) override
    {
        QMutexLocker l(&m_mutex);
        m_values.remove(key);
    }
    QStringList keys() const override
    {
        QMutexLocker l(&m_mutex);
        return m_values.keys();
    }

private:
    mutable QMutex m_mutex;
    QVariantMap m_values;
};
