/*
 * Sends the service's POST requests and interprets the answers. post wraps postOnce in retries for
 * no answer, 408 and 5xx. The calls built on it turn 402 into BackendError and 401 into AuthError
 * through refuseOrExpire. Otherwise they read a JSON object from the body with objectOf and fall
 * back to an empty or unchanged value. Every step logs through Log::i and blocks the calling
 * thread, including the pauses between retries.
 */
#include "Backend.h"
#include "BackendTransport.h"

#include "core/Log.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThread>

using BackendTransport::Call;

namespace {

// Shown for a 402 whose body says nothing.
const QString kRefusedMessage = QStringLiteral("请求被拒绝,请稍后再试");

// Status 0 (no HTTP answer), 408 and every 5xx are retried. Other 4xx answers, such as 401 and
// 402, are final at once.
bool retriable(int status) { return status == 0 || status == 408 || status >= 500; }

QJsonObject objectOf(const std::optional<QByteArray>& body, bool* ok)
{
    *ok = false;
    if (!body)
        return {};
    QJsonParseError err;
    // ok needs both a clean parse and an object at the root. doc.object() is still returned, and
    // it is empty for an array or a failed parse.
    const QJsonDocument doc = QJsonDocument::fromJson(*body, &err);
    *ok = err.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

void refuseOrExpire(const Backend::Response& r, const char* tag)
{
    if (r.status == 402) {
        // The body's detail text is shown when it has one; otherwise the fixed fallback is used.
        const QString msg = r.body ? Backend::detail(*r.body).value_or(kRefusedMessage) : kRefusedMessage;
        Log::i(QStringLiteral("%1 refused (402): %2").arg(QLatin1String(tag), msg));
        throw BackendError(msg);
    }
    if (r.status == 401) {
        Log::i(QStringLiteral("%1 not signed in (401)").arg(QLatin1String(tag)));
        throw AuthError();
    }
}

} // namespace

Backend::Response Backend::postOnce(const QString& path, const QByteArray& body, const QString& contentType)
{
    Call call;
    call.method = "POST";
    call.path = path;
    call.body = body;
    call.headers = {{"Content-Type", contentType.toUtf8()}, {"X-Token", BackendTransport::tokenHeader()}};
    call.timeoutMs = 60000;
    const BackendTransport::Result r = BackendTransport::send(call);
    if (!r.urlOk) {
        Log::i(QStringLiteral("POST %1 bad base URL, not sent").arg(path));
        // An unusable base URL gives status 0 with no body, so post retries it like a network
        // failure.
        return {};
    }
    if (r.status == 0)
        Log::i(QStringLiteral("POST %1 net-err: %2").arg(path, r.error));
    return {r.body, r.status};
}

Backend::Response Backend::post(const QString& path, const QByteArray& body, const QString& contentType)
{
    // Two pauses serve three attempts: 400 ms after the first, 1200 ms after the second, and after
    // the third the last response is returned. Beyond the three time-outs, that adds at most 1.6
    // s.
    static const unsigned long pausesMs[] = {400, 1200};
    Response r;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        r = postOnce(path, body, contentType);
        Log::i(QStringLiteral("POST %1 try%2 code=%3 bytes=%4 %5ms")
                   .arg(path).arg(attempt).arg(r.status).arg(r.body ? r.body->size() : 0).arg(clock.elapsed()));
        if (!retriable(r.status) || attempt == 3)
            break;
        QThread::msleep(pausesMs[attempt - 1]);
    }
    return r;
}

std::optional<QString> Backend::detail(const QByteArray& data)
{
    const QJsonObject o = QJsonDocument::fromJson(data).object();
    // A body that is not an object gives an empty object, so nothing is found. An object detail
    // prefers msg over title.
    const QJsonValue d = o.value("detail");
    if (d.isString())
        return d.toString();
    if (d.isObject()) {
        const QJsonObject inner = d.toObject();
        if (inner.value("msg").isString())
            return inner.value("msg").toString();
        if (inner.value("title").isString())
            return inner.value("title").toString();
    }
    return std::nullopt;
}

QString Backend::transcribe(const QByteArray& audio)
{
    const Response r = post(QStringLiteral("/api/transcribe"), audio, QStringLiteral("application/octet-stream"));
    // This runs before the body check, so 401 and 402 throw instead of returning an empty
    // transcript.
    refuseOrExpire(r, "STT");
    bool ok = false;
    const QJsonObject o = objectOf(r.body, &ok);
    // Both a 2xx status and a string text are required; otherwise the result is empty, and the log
    // notes a body that was not JSON.
    if (r.status / 100 != 2 || !o.value("text").isString()) {
        Log::i(QStringLiteral("STT no transcript (code=%1%2)").arg(r.status).arg(ok || !r.body ? "" : ", not JSON"));
        return QString();
    }
    return o.value("text").toString();
}

QString Backend::polish(const QString& text)
{
    const QByteArray body = QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact);
    const Response r = post(QStringLiteral("/api/polish"), body, QStringLiteral("application/json"));
    refuseOrExpire(r, "POLISH");
    bool ok = false;
    const QJsonObject o = objectOf(r.body, &ok);
    // The status is not checked here: any answer with a string result is used. Otherwise the input
    // comes back unchanged.
    if (!o.value("result").isString()) {
        Log::i(QStringLiteral("POLISH no result (code=%1%2), keeping the input").arg(r.status).arg(ok || !r.body ? "" : ", not JSON"));
        return text;
    }
    return o.value("result").toString();
}

int Backend::flywheelIngest(const QJsonArray& events)
{
    // With no token or no events, nothing is sent and 0 is returned, the same as a send that got
    // no answer.
    if (BackendTransport::tokenHeader().isEmpty() || events.isEmpty())
        return 0;
    const QByteArray body = QJsonDocument(QJsonObject{{"events", events}}).toJson(QJsonDocument::Compact);
    return post(QStringLiteral("/api/flywheel/ingest"), body, QStringLiteral("application/json")).status;
}
