#pragma once
#include "Entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The per-account dictation history and lifetime totals, kept in the user defaults.
// Main thread only: the one process-wide cache takes no lock.
namespace Store {

struct Life {
    qint64 chars = 0;
    double secs = 0;
    qint64 count = 0;
    bool operator==(const Life&) const = default;
};

// A duration for display: the number part and the unit, shown in different sizes.
struct Duration {
    QString value;
    QString unit;
    bool operator==(const Duration&) const = default;
};

constexpr int kMaxEntries = 500;

// "username" trimmed of spaces and tabs, or "_anon".
QString acct();
QString historyKey();
QString lifetimeKey();

// Moves the single-account keys of older versions to the current account, once.
void migrateIfNeeded();
// The current account's history, oldest first.
QList<Entry> all();
// Appends one confirmed dictation; chars < 1 does nothing.
void record(qint64 chars, double secs, const QString& text);
Life life();
Duration humanDuration(double secs);
qint64 charsPerMin();
// Lifetime characters at 3 per second, less the time spent speaking; never negative.
double savedSecs();
// Merges a history document; the number of entries added and kept (an entry older than
// a full history is dropped at once and not counted), or -1 when unreadable.
int importJSON(const QByteArray& data);
// importJSON with the document already decoded (off the main thread, say). Input sorted
// by `t` (stably) costs no sort here, however long it is.
int importEntries(const QList<Entry>& incoming);
// Drops the current account's history and totals.
void clear();
// Rewrites the text of the entry with exactly this `t`; its previous text, or nothing.
std::optional<QString> correct(double t, const QString& newText);
// Forgets the cache and its account (logout), so the next read loads from the defaults.
void dropCache();

// The history document (also the backup file): nothing when it cannot be encoded.
std::optional<QByteArray> encode(const QList<Entry>& entries);
// Writes a history document (the export) to `path`: whole or not at all, and readable
// by its owner only, since it holds everything the user dictated. False with a reason.
bool writeBackup(const QString& path, const QByteArray& document, QString* why = nullptr);
struct BackupRead {
    enum class Status { Ok, TooLarge, Unreadable };
    Status status = Status::Unreadable;
    QByteArray data;
    QString why; // for the log
};
constexpr qint64 kMaxBackupBytes = 64ll * 1024 * 1024;
// Reads a backup file of at most maxBytes. Blocks on the disk: call it off the main
// thread (it touches nothing else of the store).
BackupRead readBackup(const QString& path, qint64 maxBytes = kMaxBackupBytes);
// Nothing when the data is not a history document whose numbers all fit 64 bits.
std::optional<QList<Entry>> decode(const QByteArray& data, QString* why = nullptr);

} // namespace Store
