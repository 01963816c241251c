#pragma once
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class ModelDownloadTransfer;

// Downloads the encrypted recognition package once, when it is missing. The transfer
// runs on a thread of its own; progress and completion come back on the main thread.
class OnDeviceModelDownloader {
public:
    static OnDeviceModelDownloader& shared();

    // Main thread. Starts the download unless one is running (these callbacks are then
    // dropped) or the model is already available (done(true) at once). progress gets
    // fractions 0..1 while the size is known, coalesced to what the main thread can take.
    void startIfNeeded(const QString& token, std::function<void(double)> progress, std::function<void(bool)> done);
    bool isDownloading() const { return m_isDownloading; }
    // Main thread, at exit: stops a running transfer and removes its partial file, waiting
    // for that at most kShutdownWaitMs; no callback follows.
    void shutdown();

    // The "onDeviceBlobURL" setting when set, else the default package address.
    static QString modelURL();
    // modelURL with the token added to whatever query it has; invalid when modelURL does
    // not name an http(s) address.
    static QUrl downloadURL(const QString& token);
    // The address as the log shows it: the token replaced by "***".
    static QString shownURL(const QUrl& url);

    static constexpr const char* kDefaultURL = "https://models.tavi.zentel.xin/tavi-core-v1.bin";
    // A package this size or smaller is an error page or a cut download.
    static constexpr qint64 kMinPackageBytes = 100000000;
    static constexpr int kShutdownWaitMs = 500;

private:
    OnDeviceModelDownloader() = default;
    void finish(quint64 id, bool success);
    void stopSession();
    void deliverProgress(quint64 id);

    bool m_isDownloading = false;
    QPointer<QThread> m_session;                 // the transfer's thread
    ModelDownloadTransfer* m_transfer = nullptr; // lives until m_session has finished
    std::function<void(double)> m_onProgress;
    std::function<void(bool)> m_onDone;
    QUrl m_expectedURL;
    quint64 m_id = 0; // of the current download; later events of earlier ones are dropped

    // Written by the transfer's thread; one delivery queued on the main thread at a time.
    struct ProgressMailbox {
        std::atomic<double> latest{0};
        std::atomic<bool> queued{false};
    };
    std::shared_ptr<ProgressMailbox> m_progress;
    double m_lastFraction = -1;
};
