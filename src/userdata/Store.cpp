/*
 * Keeps each account's dictation history and lifetime totals in the platform defaults, under keys
 * ending in the account name, and serves the history through an in-memory cache. all() migrates
 * legacy keys, then loads and decodes once per account; record, importEntries and correct write
 * through storeHistory, so cache and stored bytes change together. The totals are stored apart
 * from the history, which is capped at kMaxEntries, and life() rebuilds them from the remaining
 * history when they are missing or malformed. The history is stored as a hand-built JSON array
 * that decode reads back with strict type checks.
 */
#include "Store.h"

#include "core/Log.h"
#include "engines/LocalMode.h"
#include "core/TextLength.h"
#include "platform/Platform.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

const QString kLegacyHistory = QStringLiteral("taviHistory");
const QString kLegacyLifetime = QStringLiteral("taviLifetime");

// 2^63: the first double that no longer fits a signed 64-bit integer.
constexpr double kInt64Edge = 9223372036854775808.0;

// The decoded history of one account; a change of account name makes all() reload.
struct Cache {
    bool loaded = false;
    QString acct;
    QList<Entry> list;
};

Cache& cache()
{
    static Cache c;
    return c;
}

Defaults& defaults() { return Platform::get().defaults(); }

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    // Overflow saturates toward the sign of b: a positive b past the top gives the maximum, a
    // negative one past the bottom the minimum.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return r;
}

qint64 clampToInt64(double d)
{
    // NaN maps to 0 and values beyond either end of the 64-bit range to its limits, so the cast
    // below only sees values that fit.
    if (std::isnan(d))
        return 0;
    if (d >= kInt64Edge)
        return std::numeric_limits<qint64>::max();
    if (d < -kInt64Edge)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

bool fitsInt64(double d) { return d >= -kInt64Edge && d < kInt64Edge; }

// Integers written by hand (or by another version) may come back as doubles; accept
// those that hold a whole number in range.
std::optional<qint64> asInt(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return v.toLongLong();
    case QMetaType::ULongLong:
        // Values above the signed maximum would wrap negative in toLongLong, so they are refused.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // 200.0 gives 200; 200.5 or 1e19 give nothing.
        if (std::trunc(d) != d || !fitsInt64(d))
            return std::nullopt;
        return qint64(d);
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> asNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return d;
    }
    default:
        return std::nullopt;
    }
}

void storeLife(const Store::Life& l)
{
    defaults().setValue(Store::lifetimeKey(), QVariantMap{
        {QStringLiteral("chars"), QVariant::fromValue<qint64>(l.chars)},
        {QStringLiteral("secs"), QVariant::fromValue<double>(l.secs)},
        {QStringLiteral("count"), QVariant::fromValue<qint64>(l.count)},
    });
}

// The cache always holds what was last written, even when the write itself fails.
void storeHistory(const QList<Entry>& list)
{
    Cache& c = cache();
    c.loaded = true;
    // The account is noted at write time, so all() for a different account reloads instead of
    // returning this list.
    c.acct = Store::acct();
    c.list = list;
    // encode fails only on a non-finite t or secs; the stored value then keeps its old bytes while
    // the cache already has the new list.
    if (const auto data = Store::encode(list))
        defaults().setValue(Store::historyKey(), *data);
    else
        Log::i(QStringLiteral("STORE 历史无法编码,本次未写入 n=%1").arg(list.size()));
}

void trimToLimit(QList<Entry>& list)
{
    // Removes from the front, which is the oldest end in the order record appends and
    // importEntries sorts.
    if (list.size() > Store::kMaxEntries)
        list.remove(0, list.size() - Store::kMaxEntries);
}

double now()
{
    using namespace std::chrono;
    // Seconds since the epoch with a fraction, the form Entry::t is stored and matched in.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void appendJsonString(QByteArray& out, const QString& s)
{
    static const char hex[] = "0123456789abcdef";
    // toUtf8 turns a lone surrogate into U+FFFD; everything else passes through as UTF-8,
    // copied in runs between the bytes that need escaping.
    const QByteArray u8 = s.toUtf8();
    const char* p = u8.constData();
    const char* end = p + u8.size();
    out += '"';
    const char* run = p;
    for (; p < end; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        // Bytes from 0x20 up, other than quote and backslash, including every byte of a multibyte
        // UTF-8 sequence, stay in the current run unchanged.
        if (u >= 0x20 && u != '"' && u != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (u) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 0xf]};
            out.append(esc, 6);
        }
        }
    }
    out.append(run, p - run);
    out += '"';
}

} // namespace

namespace Store {

QString acct()
{
    // In local mode the local-mode name is used whatever user name is stored.
    if (LocalMode::active(defaults()))
        return LocalMode::accountName();
    QString name = defaults().string(QStringLiteral("username"));
    qsizetype b = 0, e = name.size();
    // Only spaces and tabs are trimmed, so " a1\t" becomes "a1"; a name left empty maps to
    // "_anon".
    while (b < e && (name[b] == ' ' || name[b] == '\t'))
        ++b;
    while (e > b && (name[e - 1] == ' ' || name[e - 1] == '\t'))
        --e;
    name = name.mid(b, e - b);
    return name.isEmpty() ? QStringLiteral("_anon") : name;
}

QString historyKey() { return QStringLiteral("taviHistory__") + acct(); }
QString lifetimeKey() { return QStringLiteral("taviLifetime__") + acct(); }

void migrateIfNeeded()
{
    Defaults& d = defaults();
    // Either per-account key already present means this account is set up, so legacy keys are left
    // untouched.
    if (d.contains(historyKey()) || d.contains(lifetimeKey()))
        return;
    const QVariant oldHistory = d.value(kLegacyHistory);
    const QVariant oldLife = d.value(kLegacyLifetime);
    const bool hasHistory = oldHistory.typeId() == QMetaType::QByteArray;
    const bool hasLife = oldLife.typeId() == QMetaType::QVariantMap;
    // A legacy key of the wrong type is not ours to move; it stays where it is.
    if (oldHistory.isValid() && !hasHistory)
        Log::i(QStringLiteral("STORE 旧版历史不是数据类型,不迁移 type=%1").arg(oldHistory.typeName()));
    if (oldLife.isValid() && !hasLife)
        Log::i(QStringLiteral("STORE 旧版累计不是字典,不迁移 type=%1").arg(oldLife.typeName()));
    if (!hasHistory && !hasLife)
        return;
    // Each legacy value is copied to the current account's key before the old key is removed, so
    // the account active at first run inherits the legacy data.
    if (hasHistory) {
        d.setValue(historyKey(), oldHistory);
        d.remove(kLegacyHistory);
    }
    if (hasLife) {
        d.setValue(lifetimeKey(), oldLife);
        d.remove(kLegacyLifetime);
    }
    Log::i(QStringLiteral("STORE 旧版历史已迁移到账户 %1").arg(acct()));
}

QList<Entry> all()
{
    Cache& c = cache();
    const QString a = acct();
    // The cache answers only for the account it was filled for; another account or a dropCache()
    // forces a reload.
    if (c.loaded && c.acct == a)
        return c.list;
    migrateIfNeeded();
    // Marked loaded before decoding, so a stored value that cannot be read serves as an empty
    // history without being decoded again on every call.
    c.loaded = true;
    c.acct = a;
    c.list.clear();
    // Whatever is stored stays in place until the next write replaces it.
    const QVariant v = defaults().value(historyKey());
    if (!v.isValid())
        return c.list;
    if (v.typeId() != QMetaType::QByteArray) {
        Log::i(QStringLiteral("STORE 历史不是数据类型,按空历史读 acct=%1 type=%2").arg(a, v.typeName()));
        return c.list;
    }
    QString why;
    if (auto list = decode(v.toByteArray(), &why))
        c.list = *list;
    else
        Log::i(QStringLiteral("STORE 历史无法读取,按空历史读 acct=%1: %2").arg(a, why));
    return c.list;
}

void record(qint64 chars, double secs, const QString& text)
{
    // A dictation of fewer than one character changes neither totals nor history.
    if (chars < 1)
        return;
    // A clock or recorder fault must not poison the totals with NaN or infinity.
    const double s = std::isfinite(secs) && secs >= 0 ? secs : 0.0;
    // life() runs before the entry is added, so a rebuild from history there cannot count this
    // entry as well as the addition below.
    const Life old = life();
    storeLife({saturatingAdd(old.chars, chars), old.secs + s, saturatingAdd(old.count, 1)});
    QList<Entry> list = all();
    // When the history is full, trimToLimit drops the oldest entry to make room, while the
    // lifetime totals keep counting it.
    list.append(Entry{now(), chars, s, text});
    trimToLimit(list);
    storeHistory(list);
}

Life life()
{
    migrateIfNeeded();
    const QVariant v = defaults().value(lifetimeKey());
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        // An integer chars is enough to accept the map; secs and count fall back to 0 when missing
        // or malformed.
        if (const auto chars = asInt(m.value(QStringLiteral("chars"))))
            return {*chars, asNumber(m.value(QStringLiteral("secs"))).value_or(0.0),
                    asInt(m.value(QStringLiteral("count"))).value_or(0)};
        Log::i(QStringLiteral("STORE 累计缺少整数 chars,按历史重算"));
    } else if (v.isValid()) {
        Log::i(QStringLiteral("STORE 累计不是字典,按历史重算 type=%1").arg(v.typeName()));
    }
    // No usable map: totals are summed from the history that remains and stored, so entries
    // already trimmed away drop out of them.
    Life l;
    for (const Entry& e : all()) {
        l.chars = saturatingAdd(l.chars, e.chars);
        l.secs += e.secs;
        l.count = saturatingAdd(l.count, 1);
    }
    storeLife(l);
    return l;
}

Duration humanDuration(double secs)
{
    // Whole seconds only: 3725 gives "1 小时 2" with 分, 125 gives "2 分 5" with 秒, and 59 gives "59"
    // with 秒.
    const qint64 n = clampToInt64(std::trunc(secs));
    if (n >= 3600)
        return {QStringLiteral("%1 小时 %2").arg(n / 3600).arg((n % 3600) / 60), QStringLiteral("分")};
    if (n < 60)
        return {QString::number(n), QStringLiteral("秒")};
    return {QStringLiteral("%1 分 %2").arg(n / 60).arg(n % 60), QStringLiteral("秒")};
}

qint64 charsPerMin()
{
    const Life l = life();
    // Written as a negated comparison so NaN also yields 0, as does one second or less; 600 chars
    // over 120 s gives 300 per minute.
    if (!(l.secs > 1.0))
        return 0;
    return clampToInt64(std::trunc(double(l.chars) / l.secs * 60.0));
}

double savedSecs()
{
    const Life l = life();
    // Characters divided by 3, minus recorded seconds, never below zero: 900 chars over 100 s
    // gives 300 - 100 = 200.
    return std::max(0.0, double(l.chars) / 3.0 - l.secs);
}

int importJSON(const QByteArray& data)
{
    QString why;
    const auto incoming = decode(data, &why);
    if (!incoming) {
        Log::i(QStringLiteral("STORE 导入失败: %1").arg(why));
        // -1 means the data did not decode; 0 from importEntries means it decoded but added
        // nothing.
        return -1;
    }
    return importEntries(*incoming);
}

int importEntries(const QList<Entry>& incoming)
{
    QList<Entry> list = all();
    // Incoming entries are dropped when their t exactly equals that of an entry already in the
    // history.
    std::unordered_set<double> known;
    for (const Entry& e : list)
        known.insert(e.t);
    QList<Entry> added;
    for (Entry e : incoming) {
        if (known.count(e.t))
            continue;
        // An entry's duration is never negative, whatever the file says.
        e.secs = std::max(0.0, e.secs);
        added.append(e);
    }
    if (added.isEmpty())
        return 0;
    const qsizetype fresh = added.size();
    // Only the newest kMaxEntries of the new entries can stay; the rest need no sorting.
    const auto byT = [](const Entry& a, const Entry& b) { return a.t < b.t; };
    // Over kMaxEntries new entries, only the newest kMaxEntries by t can survive, so the rest go
    // now; an import already in order skips the sort.
    if (added.size() > Store::kMaxEntries) {
        if (!std::is_sorted(added.begin(), added.end(), byT))
            std::stable_sort(added.begin(), added.end(), byT);
        added.remove(0, added.size() - Store::kMaxEntries);
    }
    // Merge with each entry marked by where it came from: the limit may drop new
    // entries at once (a file older than a full history), and those were never added.
    struct Merged {
        Entry e;
        bool isNew;
    };
    QList<Merged> merged;
    merged.reserve(list.size() + added.size());
    for (const Entry& e : list)
        merged.append({e, false});
    for (const Entry& e : added)
        merged.append({e, true});
    // Existing entries are placed first and the sort is stable, so on equal t they stay ahead of
    // new ones; the front cut then drops the oldest of both kinds together.
    std::stable_sort(merged.begin(), merged.end(), [](const Merged& a, const Merged& b) { return a.e.t < b.e.t; });
    if (merged.size() > Store::kMaxEntries)
        merged.remove(0, merged.size() - Store::kMaxEntries);
    qint64 kept = 0, chars = 0;
    double secs = 0;
    QList<Entry> result;
    result.reserve(merged.size());
    // Only new entries that survived the cut add to the totals, so kept falls below fresh when the
    // import reaches back past a full history.
    for (const Merged& m : merged) {
        result.append(m.e);
        if (!m.isNew)
            continue;
        ++kept;
        chars = saturatingAdd(chars, m.e.chars);
        secs += m.e.secs;
    }
    if (kept == 0) {
        Log::i(QStringLiteral("STORE 导入的 %1 条都比现有的 %2 条旧,未加入").arg(fresh).arg(Store::kMaxEntries));
        return 0;
    }
    // Totals are read before the history changes: with no lifetime dictionary yet,
    // life() rebuilds from the history and would count the new entries twice.
    const Life old = life();
    storeHistory(result);
    storeLife({saturatingAdd(old.chars, chars), old.secs + secs, saturatingAdd(old.count, kept)});
    if (kept < fresh)
        Log::i(QStringLiteral("STORE 导入 %1 条,其中 %2 条超出 %3 条上限未保留")
                   .arg(kept).arg(fresh - kept).arg(Store::kMaxEntries));
    else
        Log::i(QStringLiteral("STORE 导入 %1 条").arg(kept));
    return int(kept);
}

void clear()
{
    Cache& c = cache();
    // Left loaded and empty for the current account, so the next all() does not look for the keys
    // just removed.
    c.loaded = true;
    c.acct = acct();
    c.list.clear();
    defaults().remove(historyKey());
    defaults().remove(lifetimeKey());
}

std::optional<QString> correct(double t, const QString& newText)
{
    QList<Entry> list = all();
    // Matched by exact t; only the first match changes, keeping its time and duration while chars
    // is recounted from the new text.
    for (Entry& e : list) {
        if (e.t != t)
            continue;
        const QString previous = e.text;
        e = Entry{e.t, graphemeCount(newText), e.secs, newText};
        storeHistory(list);
        return previous;
    }
    return std::nullopt;
}

void dropCache()
{
    cache() = Cache{};
}

bool writeBackup(const QString& path, const QByteArray& document, QString* why)
{
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or short
    // write leaves any earlier backup as it was.
    const bool opened = f.open(QIODevice::WriteOnly);
    if (opened)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (opened && f.write(document) == document.size() && f.commit())
        return true;
    if (why)
        *why = f.errorString();
    // Discards the temporary file; a successful commit returns above and never gets here.
    f.cancelWriting();
    return false;
}

BackupRead readBackup(const QString& path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {BackupRead::Status::Unreadable, {}, f.errorString()};
    // The size a regular file claims is checked first; a device or pipe that claims
    // nothing is still cut off one byte past the limit.
    if (f.size() > maxBytes)
        return {BackupRead::Status::TooLarge, {}, QStringLiteral("%1 bytes").arg(f.size())};
    // Reading one byte past the limit detects a stream larger than maxBytes even when it reports
    // no size.
    QByteArray data = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError)
        return {BackupRead::Status::Unreadable, {}, f.errorString()};
    if (data.size() > maxBytes)
        return {BackupRead::Status::TooLarge, {}, QStringLiteral("more than %1 bytes").arg(maxBytes)};
    return {BackupRead::Status::Ok, std::move(data), {}};
}

std::optional<QByteArray> encode(const QList<Entry>& entries)
{
    // Written by hand: this runs on every confirmed dictation, and building a
    // QJsonDocument of 500 objects costs several times more.
    QByteArray out;
    out.reserve(64 + entries.size() * 96);
    out += '[';
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // A non-finite time or duration has no JSON form, so the whole history fails to encode
        // rather than yielding a partial array.
        if (!std::isfinite(e.t) || !std::isfinite(e.secs))
            return std::nullopt;
        if (i)
            out += ',';
        out += "{\"t\":";
        // The shortest form that reads back to the same double, so decode restores the exact t
        // that identifies the entry.
        out += QByteArray::number(e.t, 'g', QLocale::FloatingPointShortest);
        out += ",\"chars\":";
        // Written as a plain integer, which decode's LongLong check on chars accepts.
        out += QByteArray::number(e.chars);
        out += ",\"secs\":";
        out += QByteArray::number(e.secs, 'g', QLocale::FloatingPointShortest);
        out += ",\"text\":";
        appendJsonString(out, e.text);
        out += '}';
    }
    out += ']';
    return out;
}

std::optional<QList<Entry>> decode(const QByteArray& data, QString* why)
{
    auto fail = [why](const QString& reason) -> std::optional<QList<Entry>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &pe);
    if (pe.error != QJsonParseError::NoError)
        return fail(QStringLiteral("JSON %1 at %2").arg(pe.errorString()).arg(pe.offset));
    if (!doc.isArray())
        return fail(QStringLiteral("not an array"));
    const QJsonArray a = doc.array();
    QList<Entry> out;
    out.reserve(a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString at = QStringLiteral(" (entry %1)").arg(i);
        if (!a[i].isObject())
            return fail(QStringLiteral("not an object") + at);
        const QJsonObject o = a[i].toObject();
        const QJsonValue t = o.value(QStringLiteral("t"));
        const QJsonValue chars = o.value(QStringLiteral("chars"));
        const QJsonValue secs = o.value(QStringLiteral("secs"));
        const QJsonValue text = o.value(QStringLiteral("text"));
        // Every entry needs a numeric t, chars and secs and a string text; one bad entry rejects
        // the whole document.
        if (!t.isDouble() || !chars.isDouble() || !secs.isDouble() || !text.isString())
            return fail(QStringLiteral("missing key or wrong type") + at);
        // Qt keeps a whole number that fits 64 bits as an integer; anything else is not one.
        if (chars.toVariant().typeId() != QMetaType::LongLong)
            return fail(QStringLiteral("chars is not a 64-bit integer") + at);
        // Only the 64-bit range is checked here; a negative secs passes decode, and importEntries
        // raises it to zero.
        if (!fitsInt64(t.toDouble()) || !fitsInt64(secs.toDouble()))
            return fail(QStringLiteral("t or secs outside the 64-bit range") + at);
        out.append(Entry{t.toDouble(), chars.toInteger(), secs.toDouble(), text.toString()});
    }
    return out;
}

} // namespace Store
