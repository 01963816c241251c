/*
 * Drives the single download of the recognition package from the main thread. startIfNeeded builds
 * the address and stores the callbacks, then stamps the download with a fresh id. It then runs a
 * ModelDownloadTransfer on a thread of its own. That thread posts progress through a shared
 * mailbox and posts completion through onMain; deliverProgress and finish drop anything whose id
 * is not the current one. stopSession and shutdown end the transfer by queuing cancel and quit on
 * its thread.
 */
#include "OnDeviceModelDownloader.h"

#include "ModelDownloadTransfer.h"
#include "OnDeviceTranscriber.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

OnDeviceModelDownloader& OnDeviceModelDownloader::shared()
{
    static OnDeviceModelDownloader instance;
    return instance;
}

QString OnDeviceModelDownloader::modelURL()
{
    // Surrounding whitespace is trimmed, so a setting that is only blanks falls back to the
    // default.
    const QString set = Platform::get().defaults().string(QStringLiteral("onDeviceBlobURL")).trimmed();
    return set.isEmpty() ? QString::fromLatin1(kDefaultURL) : set;
}

QUrl OnDeviceModelDownloader::downloadURL(const QString& token)
{
    QUrl url(modelURL(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Anything but an absolute http or https address with a host gives an empty QUrl, which
    // startIfNeeded reports as a failed download.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return {};
    if (!token.isEmpty()) {
        // Escaped whole, so '+', '&' and '=' in a token reach the server as themselves.
        QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            query += QLatin1Char('&');
        // The token "a+b" on an address with the query "x=1" gives "x=1&token=a%2Bb".
        query += QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(token));
        url.setQuery(query, QUrl::StrictMode);
    }
    return url;
}

QString OnDeviceModelDownloader::shownURL(const QUrl& url)
{
    static const QRegularExpression token(QStringLiteral("([?&]token=)[^&#]*"));
    // "?token=abc&x=1" is shown as "?token=***&x=1". The match stops at '&' or '#', so later
    // parameters stay readable.
    return url.toString(QUrl::FullyEncoded).replace(token, QStringLiteral("\\1***"));
}

void OnDeviceModelDownloader::startIfNeeded(const QString& token, std::function<void(double)> progress,
                                            std::function<void(bool)> done)
{
    // The callbacks passed to a call made while a download runs are neither stored nor called.
    if (m_isDownloading)
        return;
    if (OnDeviceTranscriber::modelAvailable()) {
        if (done)
            done(true);
        return;
    }
    m_isDownloading = true;
    m_onProgress = std::move(progress);
    m_onDone = std::move(done);
    // Starting below zero lets the first fraction through, even a fraction of 0.
    m_lastFraction = -1;
    const quint64 id = ++m_id;

    const QUrl url = downloadURL(token);
    m_expectedURL = url;
    if (!url.isValid()) {
        Log::i(QStringLiteral("模型下载出错: 下载地址不可用: ") + modelURL());
        // The failure goes through finish like a transfer's result would, so done is called and
        // the downloading state is cleared.
        onMain([id] { shared().finish(id, false); });
        return;
    }
    Log::i(QStringLiteral("开始下载端上模型: ") + shownURL(url));

    // The transfer thread holds its own share of the mailbox, so its writes stay valid after
    // m_progress has been reset.
    auto mailbox = std::make_shared<ProgressMailbox>();
    m_progress = mailbox;
    ModelDownloadTransfer::Events events;
    events.progress = [mailbox, id](qint64 received, qint64 total) {
        mailbox->latest.store(double(received) / double(total));
        // Only the first value stored after a delivery queues another one; later values just
        // overwrite latest until it is read.
        if (!mailbox->queued.exchange(true))
            onMain([id] { shared().deliverProgress(id); });
    };
    events.done = [id](bool installed) { onMain([id, installed] { shared().finish(id, installed); }); };

    // Neither object has a parent. Both are freed by deleteLater once the thread has finished, and
    // the thread finishes only through stopSession's quit.
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("TaviModelDownload"));
    auto* transfer = new ModelDownloadTransfer(url, OnDeviceTranscriber::blobPath(), kMinPackageBytes, std::move(events));
    transfer->moveToThread(thread);
    QObject::connect(thread, &QThread::started, transfer, &ModelDownloadTransfer::start);
    QObject::connect(thread, &QThread::finished, transfer, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_session = thread;
    m_transfer = transfer;
    thread->start();
}

void OnDeviceModelDownloader::deliverProgress(quint64 id)
{
    // A delivery that was queued before a finish or a new start is dropped.
    if (id != m_id || !m_isDownloading || !m_progress)
        return;
    // Cleared before reading, so a value stored after the read queues a delivery of its own.
    m_progress->queued.store(false);
    const double fraction = std::clamp(m_progress->latest.load(), 0.0, 1.0);
    // Fractions only rise: an equal or lower value, such as a repeat of 0.5, is not passed on.
    if (fraction <= m_lastFraction)
        return;
    m_lastFraction = fraction;
    if (m_onProgress)
        m_onProgress(fraction);
}

void OnDeviceModelDownloader::finish(quint64 id, bool success)
{
    if (id != m_id || !m_isDownloading)
        return;
    m_isDownloading = false;
    stopSession();
    m_progress.reset();
    // Both callbacks are cleared before done runs, so done may start a new download without its
    // callbacks being wiped.
    std::function<void(bool)> done = std::exchange(m_onDone, nullptr);
    m_onProgress = nullptr;
    if (done)
        done(success);
}

void OnDeviceModelDownloader::stopSession()
{
    if (m_session && m_transfer) {
        // The transfer lives until its thread has finished, and only this ends the thread.
        ModelDownloadTransfer* transfer = m_transfer;
        // Queued on the transfer's own thread, so cancel runs there. quit then ends the thread,
        // and that frees both objects.
        QMetaObject::invokeMethod(transfer, [transfer] {
            transfer->cancel();
            transfer->thread()->quit();
        }, Qt::QueuedConnection);
    }
    m_session = nullptr;
    m_transfer = nullptr;
}

void OnDeviceModelDownloader::shutdown()
{
    // Taken before stopSession clears m_session, so the thread can still be waited for.
    QPointer<QThread> thread = m_session;
    ++m_id; // whatever is still queued for the main thread is dropped
    m_isDownloading = false;
    m_onProgress = nullptr;
    m_onDone = nullptr;
    m_progress.reset();
    stopSession();
    // The wait is bounded; if the thread has not ended by then, exit goes ahead anyway.
    if (thread)
        thread->wait(QDeadlineTimer(kShutdownWaitMs));
}
