/*
 * Fetches the user's word lists and quick replies from the service, or from local settings when
 * LocalMode is active. It keeps two in-memory caches: the user's vocabulary entries and the
 * service's shared correction pairs. Vocabulary entries that contain an arrow are correction pairs
 * written "wrong → right"; the others are plain terms. A request stores its result only if
 * cacheEpoch has not moved since it started, so clearCaches on an account change wins over replies
 * still in flight. applyCorrections reads both caches to rewrite text.
 */
#include "Backend.h"
#include "BackendTransport.h"

#include "LocalLists.h"
#include "LocalMode.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QJsonDocument>
#include <QMutex>

#include <atomic>

using BackendTransport::Call;

namespace {

const QString kArrow = QStringLiteral("→");

// Both caches are swapped whole and copied out; their locks never span a request.
QMutex vocabLock;
QStringList _vocabCache;
QMutex globalCorrLock;
QList<Backend::Pair> _globalCorrCache;
// Bumped when the account changes: a list asked for under the previous account must not
// land in the caches after they were cleared.
std::atomic<quint64> cacheEpoch{0};

// Whitespace other than line breaks, as trimmed around the arrow.
QString trimSpaces(const QString& s)
{
    // Excludes CR, LF, vertical tab, form feed, NEL and the Unicode line and paragraph separators.
    // For example, " teh\n" trims to "teh\n".
    auto isSpace = [](QChar c) { return c.isSpace() && c != '\n' && c != '\r' && c != QChar(0x2028) && c != QChar(0x2029) && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85); };
    qsizetype b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// One request for the list endpoints; the strings under `key`, or nothing. With
// `requireSuccess`, an answer whose status is not 2xx counts as a failure too.
std::optional<QStringList> listCall(const QString& path, const QByteArray& method,
                                    const std::optional<QJsonObject>& body, const QString& key,
                                    bool requireSuccess = false)
{
    // Without an account the lists live in the settings file, answered in the same shape.
    if (LocalMode::active())
        return LocalLists::answer(path, method, body);
    Call call;
    call.method = method;
    call.path = path;
    if (body)
        call.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    call.headers = {{"Content-Type", "application/json"}, {"X-Token", BackendTransport::tokenHeader()}};
    call.timeoutMs = 15000;
    const BackendTransport::Result r = BackendTransport::send(call);
    // No body, a body that is not a JSON object, or a missing key all give an undefined value,
    // which is not an array.
    const QJsonValue v = r.body ? QJsonDocument::fromJson(*r.body).object().value(key) : QJsonValue();
    bool allStrings = v.isArray();
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        // A single non-string item makes the whole list a failure.
        allStrings = allStrings && item.isString();
        out.append(item.toString());
    }
    // The status is judged only once the list is well formed. For example, a 500 answering
    // {"words":[]} is refused with requireSuccess, but otherwise yields an empty list.
    if (allStrings && requireSuccess && (r.status < 200 || r.status > 299)) {
        Log::i(QStringLiteral("API %1 %2 refused (code=%3)").arg(QString::fromLatin1(method), path).arg(r.status));
        return std::nullopt;
    }
    if (!allStrings) {
        Log::i(QStringLiteral("API %1 %2 no \"%3\" list (code=%4%5)")
                   .arg(QString::fromLatin1(method), path, key).arg(r.status)
                   .arg(r.status ? QString() : QStringLiteral(", ") + r.error));
        return std::nullopt;
    }
    return out;
}

} // namespace

namespace {
std::optional<QStringList> vocabCall(const QString& path, const QByteArray& method,
                                     const std::optional<QJsonObject>& body, bool requireSuccess)
{
    // Read before the request, so that a clearCaches during the request is noticed at store time.
    const quint64 epoch = cacheEpoch.load();
    std::optional<QStringList> words = listCall(path, method, body, QStringLiteral("words"), requireSuccess);
    if (!words)
        return std::nullopt;
    QMutexLocker lock(&vocabLock);
    // Only a successful list replaces the cache; a failed request leaves the old one.
    if (cacheEpoch.load() == epoch)
        _vocabCache = *words;
    return words;
}
} // namespace

QStringList Backend::vocabReq(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body)
{
    // Here a failure and an empty list look the same. vocabTry keeps them apart, and it also fails
    // on a non-2xx status.
    return vocabCall(path, method, body, false).value_or(QStringList());
}

std::optional<QStringList> Backend::vocabTry(const QString& path, const QByteArray& method,
                                             const std::optional<QJsonObject>& body)
{
    return vocabCall(path, method, body, true);
}

QStringList Backend::quickReplyReq(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body)
{
    // Quick replies use the "items" key and never touch the caches.
    return listCall(path, method, body, QStringLiteral("items")).value_or(QStringList());
}

std::optional<QStringList> Backend::quickReplyTry(const QString& path, const QByteArray& method,
                                                  const std::optional<QJsonObject>& body)
{
    return listCall(path, method, body, QStringLiteral("items"), true);
}

void Backend::refreshVocabCacheAsync()
{
    if (LocalMode::active()) {
        // The service's shared corrections are the service's; the user's own pairs apply.
        onBackground([] { vocabReq(QStringLiteral("/api/vocab"), "GET"); });
        return;
    }
    // Outside local mode, an empty token means signed out, and nothing is fetched.
    if (BackendTransport::tokenHeader().isEmpty())
        return;
    onBackground([] {
        vocabReq(QStringLiteral("/api/vocab"), "GET");
        globalCorrectionsFetch();
    });
}

QList<Backend::Pair> Backend::globalCorrectionsFetch()
{
    Call call;
    call.path = QStringLiteral("/api/ondevice/corrections");
    call.headers = {{"X-Token", BackendTransport::tokenHeader()}};
    call.timeoutMs = 15000;
    const quint64 epoch = cacheEpoch.load();
    const BackendTransport::Result r = BackendTransport::send(call);
    const QJsonValue v = r.body ? QJsonDocument::fromJson(*r.body).object().value("corrections") : QJsonValue();
    // A failed request returns an empty list and keeps the previous cache.
    if (!v.isArray()) {
        Log::i(QStringLiteral("API GET %1 no corrections (code=%2%3)")
                   .arg(call.path).arg(r.status).arg(r.status ? QString() : QStringLiteral(", ") + r.error));
        return {};
    }
    QList<Pair> kept;
    for (const QJsonValue& item : v.toArray()) {
        const QJsonValue wrong = item.toObject().value("wrong"), right = item.toObject().value("right");
        // Pairs with a missing, empty or identical side are dropped one at a time; the rest of the
        // list still counts.
        if (wrong.isString() && right.isString() && !wrong.toString().isEmpty() && !right.toString().isEmpty()
            && wrong.toString() != right.toString())
            kept.append({wrong.toString(), right.toString()});
    }
    QMutexLocker lock(&globalCorrLock);
    if (cacheEpoch.load() == epoch)
        _globalCorrCache = kept;
    return kept;
}

void Backend::clearCaches()
{
    // Epoch first, under both locks, so no reply that started before can store after.
    QMutexLocker vocab(&vocabLock);
    QMutexLocker global(&globalCorrLock);
    ++cacheEpoch;
    _vocabCache.clear();
    _globalCorrCache.clear();
}

QStringList Backend::personalTerms()
{
    QStringList snapshot;
    {
        QMutexLocker lock(&vocabLock);
        snapshot = _vocabCache;
    }
    QStringList terms;
    for (const QString& e : snapshot)
        if (!e.contains(kArrow))
            terms.append(e);
    return terms;
}

QList<Backend::Pair> Backend::correctionPairs()
{
    QStringList snapshot;
    {
        QMutexLocker lock(&vocabLock);
        snapshot = _vocabCache;
    }
    QList<Pair> pairs;
    for (const QString& e : snapshot) {
        // Splits at the first arrow. For example, "  teh → the " gives ("teh", "the"), and "a→b→c"
        // gives ("a", "b→c").
        const qsizetype at = e.indexOf(kArrow);
        if (at < 0)
            continue;
        const QString wrong = trimSpaces(e.left(at));
        const QString right = trimSpaces(e.mid(at + kArrow.size()));
        if (!wrong.isEmpty() && !right.isEmpty() && wrong != right)
            pairs.append({wrong, right});
    }
    return pairs;
}

QString Backend::applyCorrections(const QString& text)
{
    if (text.isEmpty())
        return text;
    QList<Pair> global;
    {
        QMutexLocker lock(&globalCorrLock);
        global = _globalCorrCache;
    }
    QString out = text;
    // User pairs go first, then the service's. Each pair replaces every case-sensitive substring
    // in the output of the pair before it, so with (teh, the) then (the, The), "teh" ends as
    // "The".
    for (const Pair& p : correctionPairs() + global)
        out.replace(p.first, p.second, Qt::CaseSensitive);
    return out;
}
