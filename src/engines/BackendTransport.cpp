/*
 * Performs one blocking HTTP exchange per call. It builds the URL from the configured base plus
 * the call's path, sends it through the calling thread's own network manager, and waits in a local
 * event loop until the reply finishes. Two limits can also end the wait: an answer larger than
 * kMaxAnswerBytes is aborted, and a timer aborts after three times the call's silence time-out.
 * The outcome is folded into Result, which carries a body only when an HTTP status arrived.
 */
#include "BackendTransport.h"
#include "ServiceConfig.h"

#include "core/Dispatch.h"
#include "core/Log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>

namespace {

QNetworkAccessManager& manager()
{
    // One per thread: a manager may only be used from the thread that made it. The main
    // thread's (only reached by mistake) goes with the application object.
    if (isMainThread()) {
        static QNetworkAccessManager* mainNam = [] {
            auto* nam = new QNetworkAccessManager(QCoreApplication::instance());
            nam->setProxy(QNetworkProxy::NoProxy);
            return nam;
        }();
        return *mainNam;
    }
    // QThreadStorage owns the pointer and deletes each thread's manager when that thread ends.
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!perThread.hasLocalData()) {
        auto* nam = new QNetworkAccessManager;
        nam->setProxy(QNetworkProxy::NoProxy);
        perThread.setLocalData(nam);
    }
    return *perThread.localData();
}

std::optional<QUrl> makeUrl(const QString& path)
{
    const QUrl url(ServiceConfig::baseURL() + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Rejects, for example, a base URL without a scheme or host, or an ftp one; send then reports
    // urlOk false and sends nothing.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http"))
        return std::nullopt;
    return url;
}

} // namespace

QByteArray BackendTransport::tokenHeader()
{
    QByteArray t = ServiceConfig::token().toUtf8();
    // A null array from an empty token becomes an empty, non-null one.
    return t.isNull() ? QByteArray("") : t;
}

BackendTransport::Result BackendTransport::send(const Call& call)
{
    // Blocking the main thread would freeze the UI; in release it still works (a nested
    // loop) rather than deadlocking.
    Q_ASSERT_X(!isMainThread(), "Backend", "blocking service call on the main thread");

    Result out;
    const std::optional<QUrl> url = makeUrl(call.path);
    if (!url) {
        out.urlOk = false;
        return out;
    }
    QNetworkRequest req(*url);
    for (const auto& [name, value] : call.headers)
        req.setRawHeader(name, value);
    req.setTransferTimeout(call.timeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QNetworkAccessManager& nam = manager();
    QNetworkReply* reply = call.body ? nam.sendCustomRequest(req, call.method, *call.body)
                                     : nam.sendCustomRequest(req, call.method);
    bool tooLarge = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 got, qint64 total) {
        // total is -1 while the size is unknown, so only the received count can trip the limit
        // then; 32 MiB is 33554432 bytes.
        if (!tooLarge && (got > kMaxAnswerBytes || total > kMaxAnswerBytes)) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The transfer time-out counts silence only; a trickling server still has to stop somewhere.
    QTimer ceiling;
    ceiling.setSingleShot(true);
    QObject::connect(&ceiling, &QTimer::timeout, reply, &QNetworkReply::abort);
    // With the default 60000 ms, the hard limit is 180000 ms.
    ceiling.start(call.timeoutMs * 3);
    // A reply that has already finished will not emit finished again, so entering the loop then
    // would wait for the ceiling timer.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    ceiling.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (tooLarge) {
        out.error = QStringLiteral("answer larger than %1 bytes").arg(kMaxAnswerBytes);
    } else if (status.isValid() && status.toInt() > 0) {
        out.status = status.toInt();
        out.body = reply->readAll();
    } else {
        out.error = reply->errorString();
    }
    // The loop has returned, so the reply is deleted directly, taking with it the lambda that
    // captured tooLarge by reference.
    delete reply;
    return out;
}
