#pragma once
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// One download of the recognition package. It lives on a thread of its own (network and
// disk stay off the main thread): the body goes to a private file beside the target and
// replaces the target in one rename only when it is complete and large enough, so the
// target is never a partial file and a failed download leaves an installed one alone.
class ModelDownloadTransfer : public QObject {
public:
    struct Events {
        // Bytes so far and the announced total (at least 1); on the transfer's thread.
        std::function<void(qint64 received, qint64 total)> progress;
        // Once, on the transfer's thread; never after cancel().
        std::function<void(bool installed)> done;
    };

    // `minBytes`: a body of this size or less is an error page or a cut download.
    ModelDownloadTransfer(QUrl url, QString target, qint64 minBytes, Events events);
    ~ModelDownloadTransfer() override;

    // Both on the transfer's thread.
    void start();
    // Stops the transfer and removes the partial file; done is not called.
    void cancel();

    // "<target folder>/.<target name>.part"
    static QString partPath(const QString& target);
    // Longest a download may take in all, and longest the server may stay silent.
    static constexpr int kTotalLimitSecs = 3600;
    static constexpr int kSilenceLimitSecs = 60;

private:
    void onReadyRead();
    void onFinished();
    void install();
    void fail(const QString& line);
    void end(bool installed, bool report = true);
    void dropPart();
    bool statusOk() const;
    QString describe(const QString& error) const;

    QUrl m_url;
    QString m_target;
    qint64 m_minBytes;
    Events m_events;
    std::unique_ptr<QFile> m_part; // made on the transfer's thread
    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer* m_limit = nullptr;
    bool m_timedOut = false;
    bool m_ended = false;
};
