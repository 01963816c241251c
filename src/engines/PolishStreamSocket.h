#pragma once
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QTimer;
class QWebSocket;
struct OnDeviceUtterance;

// The service's polish stream for one on-device utterance: sends the transcript once and
// waits for "done". Lives on a thread of its own; every method is queued to it.
class PolishStreamSocket : public QObject {
    Q_OBJECT
public:
    // (final, polished, reverted): called on this socket's thread once the utterance is claimed.
    using Finish = std::function<void(const QString&, const QString&, bool)>;
    using Partial = std::function<void(const QString&)>;

    // Replaces any earlier stream. `url` nothing: the answer is the transcript at once.
    void open(std::shared_ptr<OnDeviceUtterance> u, const QUrl& url, const QString& text, Partial partial, Finish finish);
    // Closes with 1001 (going away).
    void cancel();
    void setTimeout(int ms) { m_timeoutMs = ms; }

private:
    void received(const QString& message);
    void ended(const QString& why);
    void close();

    std::shared_ptr<OnDeviceUtterance> m_u;
    QWebSocket* m_ws = nullptr;
    QTimer* m_timer = nullptr;
    QString m_text;
    Partial m_partial;
    Finish m_finish;
    int m_timeoutMs = 20000;
};
