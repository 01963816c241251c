/*
 * Checks the service for a newer polish model package and, when one is offered, downloads it over
 * the installed one on a background thread. checkAndDownload gates on the auto-update default, a
 * sign-in token and a process-wide running flag, then fetchInfo sends the installed version and
 * download streams the body into a QSaveFile. The file is committed only after a 2xx status and a
 * size above the minimum. Both blocking steps go through run, which drives a private event loop on
 * the calling thread under a hard time limit. After a commit the stored model version is raised
 * and the decrypted version is reset to 0.
 */
#include "PolishModelUpdater.h"
#include "Backend.h"
#include "OnDevicePolisher.h"
#include "ServiceConfig.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>

namespace {

// Set by checkAndDownload through compare_exchange and cleared only at the end of its background
// task, so at most one check runs at a time.
std::atomic<bool> g_running{false};
// Read by minBytes on the background thread; 0 or less falls back to kMinPackageBytes.
std::atomic<qint64> g_minBytes{0};

// 15 s caps the whole info request. A download ends after 60 s with no data arriving, and in any
// case after one hour.
constexpr int kInfoTimeoutMs = 15000;
constexpr int kDownloadSilenceMs = 60000;
constexpr int kDownloadLimitMs = 3600 * 1000;

qint64 minBytes()
{
    const qint64 b = g_minBytes.load();
    return b > 0 ? b : PolishModelUpdater::kMinPackageBytes;
}

bool webUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// Runs the request on this (background) thread with a manager of its own until it ends
// or `limitMs` passes; onData sees the body as it arrives.
QNetworkReply* run(QNetworkAccessManager& nam, const QNetworkRequest& req, int limitMs,
                   const std::function<void(QNetworkReply*)>& onData = {})
{
    // Aborting the reply also emits finished, so the loop quits both on completion and when the
    // limit fires.
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (onData)
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [reply, onData] { onData(reply); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    limit.start(limitMs);
    // A reply that finished before the connection was made would never emit finished again, and
    // the loop would then sit until the limit.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The caller reads what it needs from the reply and deletes it.
    return reply;
}

} // namespace

void PolishModelUpdater::setMinPackageBytesForTests(qint64 bytes)
{
    g_minBytes = bytes;
}

bool PolishModelUpdater::running()
{
    return g_running.load();
}

void PolishModelUpdater::checkAndDownload()
{
    // Only a default that reads as false stops the check.
    if (Platform::get().defaults().isFalse(QStringLiteral("polishModelAutoUpdate")))
        return;
    if (ServiceConfig::token().isEmpty())
        return;
    // Moves the flag from false to true; if another check already holds it, this call starts
    // nothing.
    bool idle = false;
    if (!g_running.compare_exchange_strong(idle, true))
        return;
    onBackground([] {
        // 0 when no version was ever recorded, so the service is asked as for a fresh install.
        const qint64 local = Platform::get().defaults().intOr(QStringLiteral("polishModelVersion"), 0);
        const std::optional<Info> info = fetchInfo(local);
        // A failed fetch, a "no update" answer or an empty url all skip the download.
        if (info && info->update && !info->url.isEmpty()) {
            Log::i(QStringLiteral("TAVI 整理模型有新版 v%1(本地 v%2),后台下载…").arg(info->version).arg(local));
            // The check stays marked until the download ends, so two never write one file.
            download(info->url, info->version);
        }
        // Cleared on every outcome, including a failed fetch.
        g_running = false;
    });
}

std::optional<PolishModelUpdater::Info> PolishModelUpdater::fetchInfo(qint64 installedVersion)
{
    // The base URL is joined as text; an empty or scheme-less base fails webUrl and the check
    // stops with a log line.
    QUrl url(ServiceConfig::baseURL() + QStringLiteral("/api/ondevice/model"));
    if (!webUrl(url)) {
        Log::i(QStringLiteral("TAVI 整理模型检查失败: 服务地址无效 ") + ServiceConfig::baseURL());
        return std::nullopt;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("kind"), QStringLiteral("polish"));
    query.addQueryItem(QStringLiteral("ver"), QString::number(installedVersion));
    query.addQueryItem(QStringLiteral("device"), Backend::deviceId());
    url.setQuery(query);

    QNetworkAccessManager nam;
    // Requests go straight to the service, ignoring any system proxy.
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(url);
    // Redirects are followed except those from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = run(nam, req, kInfoTimeoutMs);
    // Body, status and error are copied out before the reply is deleted.
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString error = reply->errorString();
    delete reply;

    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A timeout, a network error and a non-JSON body all end here. Status 0 means no HTTP answer
    // arrived, so the network error text is logged instead.
    if (!doc.isObject()) {
        Log::i(QStringLiteral("TAVI 整理模型检查失败: ")
               + (status ? QStringLiteral("HTTP %1, 回答不是 JSON 对象").arg(status) : error));
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    Info info;
    // Missing fields default to false, 0 and empty, and any of those keeps checkAndDownload from
    // downloading.
    info.update = o.value(QLatin1String("update")).toBool(false);
    info.version = o.value(QLatin1String("version")).toInteger(0);
    info.url = o.value(QLatin1String("url")).toString();
    return info;
}

bool PolishModelUpdater::download(const QString& urlText, qint64 version)
{
    const QUrl url(urlText);
    // Checked again because this url comes from the service's answer.
    if (!webUrl(url)) {
        Log::i(QStringLiteral("TAVI 整理模型下载失败: 下载地址无效 ") + urlText);
        return false;
    }
    const QString target = OnDevicePolisher::blobPath();
    QString problem;
    if (!Paths::makePrivateDir(QFileInfo(target).absolutePath(), &problem)) {
        Log::i(QStringLiteral("TAVI 整理模型落地失败: ") + problem);
        return false;
    }
    // Written beside the package under a temporary name and renamed over it only when
    // complete: the installed package stays whole whatever happens to the download.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::i(QStringLiteral("TAVI 整理模型落地失败: ") + file.errorString());
        return false;
    }
    // Only the owner may read or write the package.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Ends the transfer after 60 s without data; the hour-long limit in run still bounds the whole
    // download.
    req.setTransferTimeout(kDownloadSilenceMs);
    bool writeFailed = false;
    // Chunks go to disk as they arrive, so the body is never held in memory. After a short write
    // the reply is aborted and later chunks are skipped.
    QNetworkReply* reply = run(nam, req, kDownloadLimitMs, [&](QNetworkReply* r) {
        const QByteArray chunk = r->readAll();
        if (!writeFailed && file.write(chunk) != chunk.size()) {
            writeFailed = true;
            r->abort();
        }
    });
    // Data that arrived after the last readyRead.
    const QByteArray rest = reply->readAll();
    if (!writeFailed && !rest.isEmpty() && file.write(rest) != rest.size())
        writeFailed = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError netError = reply->error();
    const QString error = reply->errorString();
    delete reply;

    // Checked before the network error, because the abort it caused also sets one and the log
    // should name the file problem.
    if (writeFailed) {
        file.cancelWriting();
        Log::i(QStringLiteral("TAVI 整理模型落地失败: ") + file.errorString());
        return false;
    }
    // An error page is a failure, not a package, whatever its size.
    if (netError != QNetworkReply::NoError || status < 200 || status >= 300) {
        // Dropping the temporary file leaves the installed package untouched; status 0 here means
        // no HTTP answer, so the network error text is logged.
        file.cancelWriting();
        Log::i(QStringLiteral("TAVI 整理模型下载失败: ") + (status ? QStringLiteral("HTTP %1").arg(status) : error));
        return false;
    }
    const qint64 size = file.size();
    // With the default threshold a file of exactly 100000000 bytes is rejected and one of
    // 100000001 is accepted.
    if (size <= minBytes()) {
        file.cancelWriting();
        Log::i(QStringLiteral("TAVI 整理模型文件异常(%1B),丢弃").arg(size));
        return false;
    }
    // commit moves the temporary file over the package; if it fails the old package stays.
    if (!file.commit()) {
        Log::i(QStringLiteral("TAVI 整理模型落地失败: ") + file.errorString());
        return false;
    }
    Defaults& d = Platform::get().defaults();
    // The version is recorded only once the new package is in place.
    d.setValue(QStringLiteral("polishModelVersion"), version);
    d.setValue(QStringLiteral("polishDecryptedVersion"), qint64(0));
    Log::i(QStringLiteral("TAVI 整理模型 v%1 下载完成 → 下次启用").arg(version));
    return true;
}
