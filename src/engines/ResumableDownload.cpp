/*
 * Downloads m_url into the part file beside m_target, resuming from the part's current size with a
 * Range request. onReadyRead checks the status once, on the first data. It starts the part over on
 * a 200, rejects a 206 whose Content-Range does not begin at our offset, then appends each chunk
 * and reports progress. onFinished handles 416, other HTTP errors and network errors, then drains
 * what is left, checks the length, fsyncs and renames the part over the target. Every exit goes
 * through finish, which sets m_ended so later signals do nothing, releases the reply and closes
 * the part before calling done.
 */
#include "ResumableDownload.h"

#include "core/Log.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace {
// When the 4 MiB buffer is full, the reply stops reading from the network until onReadyRead drains
// it.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;
} // namespace

ResumableDownload::ResumableDownload(QUrl url, QString target, Events events)
    : m_url(std::move(url)), m_target(std::move(target)), m_events(std::move(events))
{
}

ResumableDownload::~ResumableDownload()
{
    // Keeps signals of a reply still being torn down from reaching this destroyed object.
    if (m_reply)
        m_reply->disconnect(this);
}

int ResumableDownload::status() const
{
    // 0 before response headers arrive or once the reply is released.
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void ResumableDownload::start()
{
    const QString part = partPath(m_target);
    m_part = std::make_unique<QFile>(part);
    // ReadWrite keeps what an earlier attempt wrote; the owner-only permissions apply when the
    // file is created.
    if (!m_part->open(QIODevice::ReadWrite, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        finish(false, QStringLiteral("无法写入 ") + part + QStringLiteral(": ") + m_part->errorString());
        return;
    }
    // The part's size is the resume offset, and writes continue from its end.
    m_resumedFrom = m_part->size();
    m_part->seek(m_resumedFrom);

    m_nam = new QNetworkAccessManager(this);
    m_nam->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest req(m_url);
    req.setTransferTimeout(kSilenceLimitSecs * 1000);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (m_resumedFrom > 0) {
        // A part of 1048576 bytes asks for "bytes=1048576-".
        req.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumedFrom) + '-');
        Log::i(QStringLiteral("MODEL 续传 %1 从 %2 字节起").arg(m_url.fileName()).arg(m_resumedFrom));
    }
    m_reply = m_nam->get(req);
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QIODevice::readyRead, this, &ResumableDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ResumableDownload::onFinished);
}

void ResumableDownload::cancel()
{
    if (m_ended)
        return;
    Log::i(QStringLiteral("MODEL 下载已取消,已下部分留待续传"));
    // Cleared first, so a cancelled download never reports done.
    m_events.done = nullptr;
    finish(false, QStringLiteral("已取消"));
}

void ResumableDownload::onReadyRead()
{
    if (!m_reply || m_ended)
        return;
    if (!m_checkedStatus) {
        m_checkedStatus = true;
        const int code = status();
        // A 200 after a Range request carries the whole file from byte 0.
        if (code == 200 && m_resumedFrom > 0) {
            // The server sends the whole body: what we had is replaced.
            Log::i(QStringLiteral("MODEL 服务器不支持续传,从头下载"));
            m_resumedFrom = 0;
            if (!m_part->resize(0) || !m_part->seek(0)) {
                finish(false, QStringLiteral("无法写入 ") + m_part->fileName() + QStringLiteral(": ") + m_part->errorString());
                return;
            }
        } else if (code != 200 && code != 206) {
            finish(false, QStringLiteral("下载出错: HTTP %1").arg(code));
            return;
        }
        if (code == 206) {
            // "bytes S-E/T": a piece from anywhere but our end would corrupt the file.
            const QByteArray range = m_reply->rawHeader("Content-Range");
            const qsizetype space = range.indexOf(' '), dash = range.indexOf('-');
            bool ok = false;
            // For "bytes 1048576-2097151/2097152" the space is at 5 and the dash at 13, so mid(6,
            // 7) yields 1048576.
            const qint64 from = (space > 0 && dash > space) ? range.mid(space + 1, dash - space - 1).toLongLong(&ok) : -1;
            if (!ok || from != m_resumedFrom) {
                // Emptied so the next attempt starts from byte 0.
                m_part->resize(0);
                finish(false, QStringLiteral("续传位置不符(%1),已下部分作废,请重试").arg(QString::fromLatin1(range)));
                return;
            }
        }
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        // Content-Length counts only the bytes still to come: a resume from 1048576 with a length
        // of 1048576 gives a total of 2097152.
        m_total = length > 0 ? m_resumedFrom + length : 0;
    }
    const QByteArray data = m_reply->readAll();
    // On a short write the part keeps what was written before.
    if (m_part->write(data) != data.size()) {
        finish(false, QStringLiteral("无法写入 ") + m_part->fileName() + QStringLiteral(": ") + m_part->errorString());
        return;
    }
    if (m_events.progress)
        m_events.progress(m_part->pos(), m_total);
}

void ResumableDownload::onFinished()
{
    if (m_ended || !m_reply)
        return;
    const int code = status();
    // A resume asked past the end: the part already holds the whole file.
    if (code == 416 && m_resumedFrom > 0) {
        Log::i(QStringLiteral("MODEL 续传位置已到末尾,重新下载"));
        // Emptied so the next attempt asks from byte 0.
        m_part->resize(0);
        finish(false, QStringLiteral("下载不完整,请重试"));
        return;
    }
    // Status 0 means no HTTP answer arrived; that case falls to the network-error check.
    if (code > 0 && code != 200 && code != 206) {
        finish(false, QStringLiteral("下载出错: HTTP %1").arg(code));
        return;
    }
    // The part stays as it is, so the next start resumes from its size.
    if (m_reply->error() != QNetworkReply::NoError) {
        finish(false, QStringLiteral("下载中断(已下部分下次续传): ") + m_reply->errorString());
        return;
    }
    // Drains the last data, and runs the status check for a body that never triggered readyRead;
    // it may end the download itself.
    onReadyRead();
    if (m_ended)
        return;
    // Only checked when the length was known.
    if (m_total > 0 && m_part->pos() != m_total) {
        finish(false, QStringLiteral("下载不完整(%1/%2 字节),下次续传").arg(m_part->pos()).arg(m_total));
        return;
    }
    // Flushed and synced to disk before the rename.
    if (!m_part->flush() || ::fsync(m_part->handle()) != 0) {
        finish(false, QStringLiteral("无法写入 ") + m_part->fileName() + QStringLiteral(": ") + m_part->errorString());
        return;
    }
    m_part->close();
    // The rename replaces any existing target in one step.
    if (std::rename(QFile::encodeName(m_part->fileName()).constData(), QFile::encodeName(m_target).constData()) != 0) {
        finish(false, QStringLiteral("无法保存 ") + m_target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    finish(true, QString());
}

void ResumableDownload::finish(bool ok, const QString& why)
{
    // Set before anything else so signals arriving during cleanup are ignored.
    m_ended = true;
    if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
        reply->disconnect(this);
        // One that already failed is only let go of; aborting it again upsets Qt.
        if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
    if (m_part && m_part->isOpen())
        m_part->close();
    // done is null after cancel.
    if (m_events.done)
        m_events.done(ok, why);
}
