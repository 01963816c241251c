/*
 * Keeps two string lists, the vocabulary and the quick replies, in the platform defaults and
 * answers list requests for them the way the service would. answer() routes on path and method,
 * reads the stored list, applies an add, a delete or a whole-list save, writes the list back and
 * returns it. vocabulary() and quickReplies() only read. Every entry point holds one file-wide
 * mutex across its read and write, so two changes cannot both start from the same old list.
 */
#include "LocalLists.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QJsonArray>
#include <QMutex>
#include <QVariantList>

namespace {

const QString kVocabKey = QStringLiteral("localVocab");
const QString kQuickKey = QStringLiteral("localQuickReplies");
// Cap for either list: a new word that would push the vocabulary past it, or a save longer than
// it, gets no answer and changes nothing.
constexpr int kMaxItems = 2000;

// Read-modify-write of one list must not interleave with another.
QMutex lock;

// A missing key reads as an empty list, and so does a stored value that is not a list (that case
// is logged); non-string and empty entries are dropped.
QStringList read(const QString& key)
{
    QStringList out;
    const QVariant v = Platform::get().defaults().value(key);
    if (v.isValid() && v.typeId() != QMetaType::QVariantList) {
        Log::i(QStringLiteral("LOCAL %1 不是列表,按空处理").arg(key));
        return out;
    }
    for (const QVariant& item : v.toList()) {
        if (item.typeId() == QMetaType::QString && !item.toString().isEmpty())
            out.append(item.toString());
    }
    return out;
}

void write(const QString& key, const QStringList& list)
{
    QVariantList v;
    for (const QString& s : list)
        v.append(s);
    Platform::get().defaults().setValue(key, v);
}

} // namespace

namespace LocalLists {

std::optional<QStringList> answer(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body)
{
    QMutexLocker l(&lock);
    if (path == QLatin1String("/api/vocab") && method == "GET")
        return read(kVocabKey);
    if (path == QLatin1String("/api/vocab/add") && body) {
        QStringList words = read(kVocabKey);
        const QString text = body->value(QStringLiteral("text")).toString().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        // A word already present is not written again and the list comes back unchanged; the cap
        // only blocks new words, so with 2000 words a duplicate still succeeds.
        if (!words.contains(text)) {
            if (words.size() >= kMaxItems)
                return std::nullopt;
            words.append(text);
            write(kVocabKey, words);
        }
        return words;
    }
    if (path == QLatin1String("/api/vocab/delete") && body) {
        QStringList words = read(kVocabKey);
        // Removes every exact match; an unknown or missing word leaves the list as it was, though
        // it is still written back.
        words.removeAll(body->value(QStringLiteral("word")).toString());
        write(kVocabKey, words);
        return words;
    }
    if (path == QLatin1String("/api/quick_replies") && method == "GET")
        return read(kQuickKey);
    if (path == QLatin1String("/api/quick_replies/save") && body) {
        const QJsonValue items = body->value(QStringLiteral("items"));
        if (!items.isArray())
            return std::nullopt;
        QStringList list;
        for (const QJsonValue& v : items.toArray()) {
            if (!v.isString())
                return std::nullopt;
            if (!v.toString().isEmpty())
                list.append(v.toString());
        }
        if (list.size() > kMaxItems)
            return std::nullopt;
        write(kQuickKey, list);
        return list;
    }
    Log::i(QStringLiteral("LOCAL 本机模式没有 %1 %2").arg(QString::fromLatin1(method), path));
    return std::nullopt;
}

QStringList vocabulary()
{
    QMutexLocker l(&lock);
    return read(kVocabKey);
}

QStringList quickReplies()
{
    QMutexLocker l(&lock);
    return read(kQuickKey);
}

bool empty()
{
    return vocabulary().isEmpty() && quickReplies().isEmpty();
}

} // namespace LocalLists
