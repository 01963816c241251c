#pragma once
#include "VoiceSession.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocketProtocol>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class QWebSocket;

// One utterance as the socket thread and the main thread both see it.
struct StreamUtterance {
    quint64 id = 0;
    VoiceSession::Callbacks callbacks;  // called on the main thread only
    std::atomic<bool> done{false};      // the closing record arrived, or the utterance was cancelled
    std::atomic<bool> dropped{false};   // nobody listens any more (cancel, or a newer start)
    std::function<void()> onEnded;      // main thread, before the closing callback: the server side is over
};

// The WebSocket of the current utterance. Lives on the session's socket thread; every
// method is queued to it, so audio, "FINAL" and the close keep the order they were asked in.
class StreamSessionSocket : public QObject {
    Q_OBJECT
public:
    StreamSessionSocket();
    // Replaces any earlier socket and starts connecting.
    void open(std::shared_ptr<StreamUtterance> u, const QUrl& url);
    // Audio captured before the socket is open waits and goes out in order once it opens.
    void sendAudio(quint64 id, const QByteArray& pcm);
    void sendFinal(quint64 id);
    // Closes with 1001 (going away); no failure is reported for it.
    void cancel(quint64 id);
    // Drops everything at once; the session is going away.
    void shutdown();
    // How long the socket may take to open, and the answer to "FINAL" to arrive.
    void setTimeouts(int openMs, int doneMs);

private:
    struct Outgoing {
        bool text = false;
        QByteArray data;
    };

    bool isCurrent(quint64 id) const { return m_u && m_u->id == id && m_ws; }
    void send(Outgoing message);
    void connected();
    void textReceived(const QString& message);
    void binaryReceived(const QByteArray& message);
    void disconnected();
    void errorOccurred();
    void fail(const QString& why);
    void deliverFail();
    void stopTimers();
    void ignore(const QString& why);
    void stopReading();
    void deliver(std::function<void(StreamUtterance&)> fn, bool closing = false);
    void retire(QWebSocketProtocol::CloseCode code);

    std::shared_ptr<StreamUtterance> m_u;
    QWebSocket* m_ws = nullptr;
    bool m_open = false;
    bool m_failed = false;
    bool m_ignoredLogged = false;
    bool m_finalAsked = false;
    // The connection broke while the user was still speaking: the failure is reported
    // once they stop, so the whole utterance reaches the fallback.
    bool m_failDeferred = false;
    QList<Outgoing> m_pending;
    QTimer* m_openTimer = nullptr;
    QTimer* m_doneTimer = nullptr;
    int m_openTimeoutMs;
    int m_doneTimeoutMs;
};
