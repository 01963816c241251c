#pragma once
#include "../Defaults.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <memory>
#include <optional>
#include <QVariantMap>

// Defaults kept in one hand-editable JSON file. Writes are atomic (temporary file, then
// rename), coalesced, and made on a writer thread of their own, so a large value never
// holds up the caller. A file that cannot be read is moved aside, never overwritten.
class FileDefaults : public Defaults {
public:
    explicit FileDefaults(const QString& path);
    ~FileDefaults() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    void sync() override;

    QString path() const { return m_path; }
    // What went wrong while loading, for the application log; empty when all was well.
    QString loadProblem() const { return m_loadProblem; }

    static QByteArray toJson(const QVariantMap& map);
    // Nothing when the text is not a JSON object.
    static std::optional<QVariantMap> fromJson(const QByteArray& json, QString* error = nullptr);

private:
    void load();
    void scheduleWrite();

    QString m_path;
    QString m_loadProblem;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    bool m_dirty = false;
    bool m_writeScheduled = false;
    bool m_readOnly = false;
    QMutex m_writeMutex;
    // Writes run here; queued ones die with this object, which waits for the one under way.
    QThread m_writer;
    std::unique_ptr<QObject> m_writeContext;
};
