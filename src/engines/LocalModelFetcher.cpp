/*
 * Downloads one model at a time on a worker thread, installs it there, and finishes on the main
 * thread by recording the installed path in the settings and calling the caller's done callback.
 * start() checks the address and the download folder, then runs a ResumableDownload on a new
 * QThread. Its progress and done callbacks post back to the main thread, tagged with the fetch id.
 * m_id is bumped by every start and every cancel, so deliverProgress() and finish() drop anything
 * posted by a fetch that is no longer current.
 */
#include "LocalModelFetcher.h"

#include "LocalModelInstaller.h"
#include "ResumableDownload.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

LocalModelFetcher& LocalModelFetcher::shared()
{
    static LocalModelFetcher instance;
    return instance;
}

QString LocalModelFetcher::modelsDir()
{
    return Platform::get().paths().appSupportDir() + QStringLiteral("/models");
}

QString LocalModelFetcher::downloadsDir()
{
    return Platform::get().paths().appSupportDir() + QStringLiteral("/downloads");
}

QString LocalModelFetcher::settingKey(Kind kind)
{
    return kind == Kind::Recognizer ? QStringLiteral("onDevicePlainModelDir") : QStringLiteral("tavi_polish_gguf");
}

// Example: an address ending in a slash has no file name and is rejected, since that name becomes
// the download's file name; the polish model has no default, so an empty setting gives an invalid
// URL.
QUrl LocalModelFetcher::url(Kind kind)
{
    const Defaults& d = Platform::get().defaults();
    QString text = d.string(kind == Kind::Recognizer ? QStringLiteral("localModelURL") : QStringLiteral("localPolishModelURL")).trimmed();
    if (text.isEmpty() && kind == Kind::Recognizer)
        text = QString::fromLatin1(kDefaultModelURL);
    const QUrl u(text, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || u.fileName().isEmpty())
        return {};
    return u;
}

bool LocalModelFetcher::start(Kind kind, Progress progress, Done done)
{
    if (m_busy)
        return false;
    const quint64 id = ++m_id;
    const QUrl source = url(kind);
    const QString what = kind == Kind::Recognizer ? QStringLiteral("识别模型") : QStringLiteral("整理模型");
    // Early failures still return true and report through done on a later main-loop turn, without
    // setting m_busy, so the caller always hears back asynchronously.
    if (!source.isValid()) {
        const QString key = kind == Kind::Recognizer ? QStringLiteral("localModelURL") : QStringLiteral("localPolishModelURL");
        Result r{false, QStringLiteral("%1下载地址不可用: 请在设置 %2 里填 https 地址").arg(what, key), QString()};
        Log::i(QStringLiteral("MODEL ") + r.message);
        onMain([done, r] { if (done) done(r); });
        return true;
    }
    QString problem;
    const QString downloads = downloadsDir();
    if (!QFileInfo(downloads).isDir() && !Paths::makePrivateDir(downloads, &problem)) {
        Result r{false, QStringLiteral("无法创建目录 ") + downloads + QStringLiteral(": ") + problem, QString()};
        onMain([done, r] { if (done) done(r); });
        return true;
    }
    m_busy = true;
    m_onProgress = std::move(progress);
    m_onDone = std::move(done);
    const Defaults& d = Platform::get().defaults();
    const QString sha = kind == Kind::Recognizer ? d.string(QStringLiteral("localModelSHA256")) : d.string(QStringLiteral("localPolishModelSHA256"));
    const QString target = downloads + QLatin1Char('/') + source.fileName();
    const QString models = modelsDir();
    Log::i(QStringLiteral("MODEL 开始下载%1: %2").arg(what, source.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));

    auto mailbox = std::make_shared<Mailbox>();
    m_mailbox = mailbox;
    ResumableDownload::Events events;
    // Runs on the download thread. Only the latest counts are kept, and a delivery is posted only
    // when none is pending: three updates before the main thread runs give one call with the third
    // update's numbers.
    events.progress = [mailbox, id](qint64 have, qint64 total) {
        mailbox->have.store(have);
        mailbox->total.store(total);
        if (!mailbox->queued.exchange(true))
            onMain([id] { shared().deliverProgress(id); });
    };
    // Also runs on the download thread: the install blocks on the disk, so it runs here and not on
    // the main thread.
    events.done = [id, kind, target, sha, models, what](bool ok, const QString& why) {
        Result r;
        if (!ok) {
            r.message = QStringLiteral("%1下载失败: %2").arg(what, why);
        } else {
            QString problem;
            const std::optional<QString> home = kind == Kind::Recognizer ? LocalModelInstaller::installRecognizer(target, sha, models, &problem)
                                                                         : LocalModelInstaller::installPolisher(target, sha, models, &problem);
            // Checked and installed, or rejected: the download has served either way.
            QFile::remove(target);
            if (home) {
                r.ok = true;
                r.installed = *home;
                r.message = QStringLiteral("%1已安装到 %2").arg(what, *home);
            } else {
                r.message = QStringLiteral("%1安装失败: %2").arg(what, problem);
            }
        }
        onMain([id, r, kind] { shared().finish(id, r, kind); });
    };
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("TaviLocalModel"));
    auto* download = new ResumableDownload(source, target, std::move(events));
    download->moveToThread(thread);
    // When the thread finishes, both the download and the thread delete themselves; finish() and
    // cancel() end the thread with quit().
    QObject::connect(thread, &QThread::started, download, &ResumableDownload::start);
    QObject::connect(thread, &QThread::finished, download, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_thread = thread;
    m_download = download;
    thread->start();
    return true;
}

void LocalModelFetcher::deliverProgress(quint64 id)
{
    if (id != m_id || !m_busy || !m_mailbox)
        return;
    // Clearing the flag before reading lets an update that arrives during this call post a new
    // delivery.
    m_mailbox->queued.store(false);
    if (m_onProgress)
        m_onProgress(m_mailbox->have.load(), m_mailbox->total.load());
}

void LocalModelFetcher::cancel()
{
    if (!m_busy)
        return;
    // The bump makes finish() ignore any done result this download may still post; the cancel and
    // the quit run on the download's own thread.
    ++m_id;
    m_busy = false;
    m_onDone = nullptr;
    m_onProgress = nullptr;
    if (m_thread && m_download) {
        ResumableDownload* download = m_download;
        QMetaObject::invokeMethod(download, [download] {
            download->cancel();
            download->thread()->quit();
        }, Qt::QueuedConnection);
    }
    m_download = nullptr;
}

void LocalModelFetcher::finish(quint64 id, const Result& result, Kind kind)
{
    if (id != m_id || !m_busy)
        return;
    m_busy = false;
    if (m_thread)
        m_thread->quit();
    m_download = nullptr;
    m_mailbox.reset();
    Log::i(QStringLiteral("MODEL ") + result.message);
    if (result.ok)
        Platform::get().defaults().setValue(settingKey(kind), result.installed);
    // The callbacks are cleared before done runs, so a done that starts another fetch keeps the
    // callbacks it passed in.
    Done done = std::exchange(m_onDone, nullptr);
    m_onProgress = nullptr;
    if (done)
        done(result);
}
