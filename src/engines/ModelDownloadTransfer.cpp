/*
 * Downloads a file on the object's thread into a hidden, owner-only .part file beside the target,
 * and renames it onto the target only after a successful, flushed and large-enough download.
 * start() opens the part file, sends the request and arms a total-time timer. onReadyRead()
 * streams the body to disk, onFinished() sorts out the outcome, and install() completes it. Every
 * path ends in end(), which sets m_ended so later signals are ignored, lets go of the reply,
 * deletes any remaining part file and, unless cancelled, calls done once.
 */
#include "ModelDownloadTransfer.h"

#include "core/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace {
// What the network may hold for us while the disk catches up.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;
} // namespace

ModelDownloadTransfer::ModelDownloadTransfer(QUrl url, QString target, qint64 minBytes, Events events)
    : m_url(std::move(url)), m_target(std::move(target)), m_minBytes(minBytes), m_events(std::move(events))
{
}

ModelDownloadTransfer::~ModelDownloadTransfer()
{
    // The thread ended under a running transfer: no half file stays behind.
    if (m_reply)
        m_reply->disconnect(this);
    dropPart();
}

QString ModelDownloadTransfer::partPath(const QString& target)
{
    const QFileInfo info(target);
    // Example: "/m/model.tar" gives "/m/.model.tar.part".
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

void ModelDownloadTransfer::start()
{
    const QString dir = QFileInfo(m_target).absolutePath();
    QString problem;
    if (!QFileInfo(dir).isDir() && !Paths::makePrivateDir(dir, &problem)) {
        fail(QStringLiteral("模型落地失败: 无法创建目录 ") + dir + (problem.isEmpty() ? QString() : QStringLiteral(" (") + problem + ')'));
        return;
    }
    const QString part = partPath(m_target);
    // Left over by a run that was killed mid-download.
    QFile::remove(part);
    m_part = std::make_unique<QFile>(part);
    // NewOnly makes the open fail if the name reappeared after the removal; the file is readable
    // and writable by its owner only.
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString why = m_part->errorString();
        m_part.reset();
        fail(QStringLiteral("模型落地失败: ") + part + QStringLiteral(": ") + why);
        return;
    }

    m_nam = new QNetworkAccessManager(this);
    m_nam->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(m_url);
    // The transfer timeout is the silence limit: Qt aborts a reply that receives no data for that
    // long, and this shows up in onFinished as OperationCanceledError.
    req.setTransferTimeout(kSilenceLimitSecs * 1000);
    // Redirects are followed, except from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_nam->get(req);
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QIODevice::readyRead, this, &ModelDownloadTransfer::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Progress is reported only with a known total and a 2xx status, so an error page's bytes
        // never look like model progress.
        if (total >= 1 && statusOk() && m_events.progress)
            m_events.progress(received, total);
    });
    connect(m_reply, &QNetworkReply::finished, this, &ModelDownloadTransfer::onFinished);

    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    // m_timedOut marks this abort, so onFinished reports the total limit and not a silence or
    // network error.
    connect(m_limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (m_reply)
            m_reply->abort();
    });
    m_limit->start(kTotalLimitSecs * 1000);
}

void ModelDownloadTransfer::cancel()
{
    if (m_ended)
        return;
    Log::i(QStringLiteral("模型下载已取消"));
    end(false, false);
}

bool ModelDownloadTransfer::statusOk() const
{
    // No reply, or no status yet, counts as 0, which is not 2xx.
    const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    return status >= 200 && status < 300;
}

void ModelDownloadTransfer::onReadyRead()
{
    if (!m_reply || m_ended || !m_part)
        return;
    // An error page is neither fetched nor written where the model goes.
    if (!statusOk()) {
        fail(QStringLiteral("模型下载出错: HTTP %1").arg(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        return;
    }
    const QByteArray data = m_reply->readAll();
    // A short write ends the transfer; end() then deletes the part file.
    if (m_part->write(data) != data.size())
        fail(QStringLiteral("模型落地失败: ") + m_part->errorString());
}

void ModelDownloadTransfer::onFinished()
{
    if (m_ended || !m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_timedOut) {
        fail(QStringLiteral("模型下载出错: 超过 %1 秒仍未下载完").arg(kTotalLimitSecs));
        return;
    }
    // Status 0 means no HTTP response arrived; that case is left to the error checks below.
    if (status > 0 && !statusOk()) {
        fail(QStringLiteral("模型下载出错: HTTP %1").arg(status));
        return;
    }
    // Our own aborts are disconnected first; a cancel here is the silence limit.
    if (m_reply->error() == QNetworkReply::OperationCanceledError) {
        fail(QStringLiteral("模型下载出错: 超过 %1 秒没有收到数据").arg(kSilenceLimitSecs));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(QStringLiteral("模型下载出错: ") + describe(m_reply->errorString()));
        return;
    }
    // Writes whatever the reply still holds before installing; this write can fail, which sets
    // m_ended.
    onReadyRead();
    if (!m_ended)
        install();
}

void ModelDownloadTransfer::install()
{
    // On disk before it takes the model's name: a crash right after must not leave an
    // empty package under it.
    if (!m_part->flush() || ::fsync(m_part->handle()) != 0) {
        fail(QStringLiteral("模型落地失败: ") + m_part->errorString());
        return;
    }
    // The size is taken before close; a body of exactly m_minBytes also fails, since the test is
    // <=.
    const qint64 size = m_part->size();
    m_part->close();
    if (size <= m_minBytes) {
        fail(QStringLiteral("模型下载文件异常(仅 %1 字节),丢弃").arg(size));
        return;
    }
    // One rename: the installed package is replaced whole or not at all.
    if (std::rename(QFile::encodeName(m_part->fileName()).constData(), QFile::encodeName(m_target).constData()) != 0) {
        fail(QStringLiteral("模型落地失败: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Resetting the part first keeps end() from deleting the file that now sits at the target.
    m_part.reset();
    // Example: 157286400 bytes logs 150MB, since the shift divides by 1048576 and drops the
    // remainder.
    Log::i(QStringLiteral("端上模型下载完成 → %1 (%2MB)").arg(m_target).arg(size >> 20));
    end(true);
}

void ModelDownloadTransfer::fail(const QString& line)
{
    Log::i(line);
    end(false);
}

void ModelDownloadTransfer::end(bool installed, bool report)
{
    m_ended = true;
    if (m_limit)
        m_limit->stop();
    if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
        // Disconnected first, so the abort below cannot re-enter onFinished or onReadyRead.
        reply->disconnect(this);
        // One that already failed or ended is only let go of; its deletion closes it.
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
    dropPart();
    if (report && m_events.done)
        m_events.done(installed);
}

void ModelDownloadTransfer::dropPart()
{
    if (!m_part)
        return;
    m_part->close();
    m_part->remove();
    m_part.reset();
}

QString ModelDownloadTransfer::describe(const QString& error) const
{
    // The session token rides in the query; it never goes to a log.
    QString out = error;
    // Both the encoded and the decoded forms are masked, since the error text may carry either.
    const QUrlQuery query(m_url);
    for (auto mode : {QUrl::FullyEncoded, QUrl::FullyDecoded}) {
        const QString token = query.queryItemValue(QStringLiteral("token"), mode);
        if (!token.isEmpty())
            out.replace(token, QStringLiteral("***"));
    }
    return out;
}
