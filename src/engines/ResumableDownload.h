#pragma once
#include <QFile>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// One download into "<target>.part" that picks up where an interrupted one stopped
// (an HTTP Range request; a server that ignores it sends the whole body again). The
// part file stays after a failure so the next try resumes; it takes the target's name
// only when complete. Lives on a thread of its own, like everything that touches it.
class ResumableDownload : public QObject {
public:
    struct Events {
        // Bytes held so far (with what was resumed) and the whole size, 0 when unknown.
        std::function<void(qint64 have, qint64 total)> progress;
        // Once; `why` says what went wrong, empty on success. Never after cancel().
        std::function<void(bool ok, const QString& why)> done;
    };

    ResumableDownload(QUrl url, QString target, Events events);
    ~ResumableDownload() override;

    void start();
    // Stops; the part file stays for a later resume.
    void cancel();

    static QString partPath(const QString& target) { return target + QStringLiteral(".part"); }
    static constexpr int kSilenceLimitSecs = 60;

private:
    void onReadyRead();
    void onFinished();
    void finish(bool ok, const QString& why);
    int status() const;

    QUrl m_url;
    QString m_target;
    Events m_events;
    std::unique_ptr<QFile> m_part;
    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr;
    qint64 m_resumedFrom = 0;
    qint64 m_total = 0;
    bool m_checkedStatus = false;
    bool m_ended = false;
};
