/*
 * Runs one WebSocket per utterance on the socket thread. open() retires the previous socket,
 * resets the per-utterance flags, arms the open timer and connects. Audio and "FINAL" wait in
 * m_pending until connected() flushes them in order. Text replies are parsed as JSON objects with
 * a "type", and results reach the main thread through deliver(). Timeouts, disconnects and errors
 * all go through fail(), which reports at once after "FINAL" or leaves the report to sendFinal().
 */
#include "StreamSessionSocket.h"

#include "StreamSession.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>

namespace {
// How long a closing socket may wait for the server's close reply before it is cut.
constexpr int kCloseGraceMs = 3000;
} // namespace

// setTimeouts() changes these for the next start of each timer: the open timer starts in open(),
// the done timer in sendFinal().
StreamSessionSocket::StreamSessionSocket()
    : m_openTimeoutMs(StreamSession::kOpenTimeoutMs)
    , m_doneTimeoutMs(StreamSession::kDoneTimeoutMs)
{
}

void StreamSessionSocket::setTimeouts(int openMs, int doneMs)
{
    m_openTimeoutMs = openMs;
    m_doneTimeoutMs = doneMs;
}

void StreamSessionSocket::open(std::shared_ptr<StreamUtterance> u, const QUrl& url)
{
    // The old socket's signals are cut inside retire(), so its late close cannot fail the new
    // utterance.
    retire(QWebSocketProtocol::CloseCodeNormal);
    m_u = std::move(u);
    m_open = false;
    m_failed = false;
    m_ignoredLogged = false;
    m_finalAsked = false;
    m_failDeferred = false;
    m_pending.clear();

    // A host that swallows the connection, or a handshake that stalls, must not hold
    // the dictation: past the bound it is a failed stream like any other.
    if (!m_openTimer) {
        // Both timers are created together on the first open and reused; stopTimers() relies on
        // that by checking one.
        m_openTimer = new QTimer(this);
        m_openTimer->setSingleShot(true);
        connect(m_openTimer, &QTimer::timeout, this, [this] {
            // With the default 5000 ms the log shows "5s".
            if (!m_open)
                fail(QStringLiteral("连接超时: %1s 内未打开").arg(m_openTimeoutMs / 1000.0));
        });
        m_doneTimer = new QTimer(this);
        m_doneTimer->setSingleShot(true);
        connect(m_doneTimer, &QTimer::timeout, this, [this] {
            fail(QStringLiteral("等待定稿超时: FINAL 后 %1s 未收到 done").arg(m_doneTimeoutMs / 1000.0));
        });
    }
    m_openTimer->start(m_openTimeoutMs);

    // NoProxy makes the connection go straight to the host, whatever proxy the application or
    // system sets.
    m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_ws->setProxy(QNetworkProxy::NoProxy);
    // 1 << 20 is 1048576 bytes; larger frames or messages are refused by the socket.
    m_ws->setMaxAllowedIncomingFrameSize(StreamSession::kMaxMessageBytes);
    m_ws->setMaxAllowedIncomingMessageSize(StreamSession::kMaxMessageBytes);
    connect(m_ws, &QWebSocket::connected, this, &StreamSessionSocket::connected);
    connect(m_ws, &QWebSocket::textMessageReceived, this, &StreamSessionSocket::textReceived);
    connect(m_ws, &QWebSocket::binaryMessageReceived, this, &StreamSessionSocket::binaryReceived);
    // Both close signals lead to disconnected(); m_failed stops the second one from reporting
    // again.
    connect(m_ws, &QWebSocket::aboutToClose, this, &StreamSessionSocket::disconnected);
    connect(m_ws, &QWebSocket::disconnected, this, &StreamSessionSocket::disconnected);
    connect(m_ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &StreamSessionSocket::errorOccurred);
    m_ws->open(url);
}

void StreamSessionSocket::sendAudio(quint64 id, const QByteArray& pcm)
{
    // isCurrent() also needs a live socket, so audio after a failure or cancel is dropped.
    if (isCurrent(id))
        send({false, pcm});
}

void StreamSessionSocket::sendFinal(quint64 id)
{
    // No socket is needed here, so a deferred failure is still delivered after fail() has released
    // it.
    if (!m_u || m_u->id != id)
        return;
    m_finalAsked = true;
    // The user has stopped speaking, so the recording is now complete and the failure can send it
    // to the fallback.
    if (m_failDeferred) {
        m_failDeferred = false;
        deliverFail();
        return;
    }
    if (!m_ws)
        return;
    // The done timer starts now even when "FINAL" is still queued, so time spent waiting for the
    // open counts against it.
    send({true, QByteArrayLiteral("FINAL")});
    m_doneTimer->start(m_doneTimeoutMs);
}

void StreamSessionSocket::cancel(quint64 id)
{
    if (!m_u || m_u->id != id)
        return;
    // Setting done makes every later reply, disconnect or error a no-op, which is why a cancel
    // reports no failure.
    m_u->done = true;
    m_failDeferred = false;
    retire(QWebSocketProtocol::CloseCodeGoingAway);
}

void StreamSessionSocket::shutdown()
{
    // The session is going away, so the socket is aborted and deleted right here; its signals are
    // cut first so the abort cannot reach fail().
    if (m_u)
        m_u->done = true;
    stopTimers();
    if (m_ws) {
        m_ws->disconnect(this);
        m_ws->abort();
        delete m_ws;
        m_ws = nullptr;
    }
    m_pending.clear();
    m_u.reset();
}

void StreamSessionSocket::send(Outgoing message)
{
    // Before the open, messages queue in call order.
    if (!m_open) {
        m_pending.append(std::move(message));
        return;
    }
    if (message.text)
        m_ws->sendTextMessage(QString::fromUtf8(message.data));
    else
        m_ws->sendBinaryMessage(message.data);
}

void StreamSessionSocket::connected()
{
    m_open = true;
    m_openTimer->stop();
    // Takes the queue out first; with m_open now true, each send() goes straight to the socket in
    // the order captured.
    const QList<Outgoing> waiting = std::exchange(m_pending, {});
    for (const Outgoing& message : waiting)
        send(message);
}

void StreamSessionSocket::textReceived(const QString& message)
{
    // Replies after "done" or a cancel are ignored.
    if (!m_u || m_u->done)
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (!doc.isObject()) {
        ignore(QStringLiteral("不是 JSON 对象"));
        return;
    }
    const QJsonObject o = doc.object();
    const QJsonValue type = o.value(QLatin1String("type"));
    if (!type.isString()) {
        ignore(QStringLiteral("没有 type"));
        return;
    }
    const QString t = type.toString();
    // A missing or non-string "text" gives an empty string.
    const QString text = o.value(QLatin1String("text")).toString();
    if (t == QLatin1String("partial")) {
        deliver([text](StreamUtterance& u) { if (u.callbacks.onPartial) u.callbacks.onPartial(text); });
    } else if (t == QLatin1String("stt_final")) {
        deliver([text](StreamUtterance& u) { if (u.callbacks.onSttFinal) u.callbacks.onSttFinal(text); });
    } else if (t == QLatin1String("polish_partial")) {
        deliver([text](StreamUtterance& u) { if (u.callbacks.onPolishPartial) u.callbacks.onPolishPartial(text); });
    } else if (t == QLatin1String("done")) {
        // done is set before delivering, so a following close or stray message does nothing.
        m_u->done = true;
        stopTimers();
        stopReading();
        const QString fin = o.value(QLatin1String("final")).toString();
        const QString pol = o.value(QLatin1String("polished")).toString();
        const bool reverted = o.value(QLatin1String("reverted")).toBool(false);
        // closing is true, so onEnded runs before onDone.
        deliver([fin, pol, reverted](StreamUtterance& u) { if (u.callbacks.onDone) u.callbacks.onDone(fin, pol, reverted); }, true);
    } else {
        ignore(QStringLiteral("未知类型 ") + t.left(40));
    }
}

void StreamSessionSocket::binaryReceived(const QByteArray&)
{
    if (m_u && !m_u->done)
        ignore(QStringLiteral("二进制消息"));
}

void StreamSessionSocket::disconnected()
{
    if (!m_ws)
        return;
    const int code = m_ws->closeCode();
    // When the close reason is empty, trimmed() drops the trailing space.
    fail(QStringLiteral("连接断开 code=%1 %2").arg(code).arg(m_ws->closeReason().left(120)).trimmed());
}

void StreamSessionSocket::errorOccurred()
{
    if (m_ws)
        fail(QStringLiteral("连接出错: ") + m_ws->errorString());
}

void StreamSessionSocket::fail(const QString& why)
{
    // Only the first failure of a live, unfinished utterance counts.
    if (!m_u || !m_ws || m_failed || m_u->done)
        return;
    m_failed = true;
    stopTimers();
    stopReading();
    if (m_finalAsked) {
        Log::i(QStringLiteral("STREAM ") + why);
        deliverFail();
    } else {
        // The user is still speaking: the microphone keeps going until they stop, and
        // the whole recording then goes to the fallback. Nothing said is lost.
        m_failDeferred = true;
        Log::i(QStringLiteral("STREAM ") + why + QStringLiteral(";继续录音,说完后整段走批量兜底"));
    }
    // Cut it once the signal that brought us here has unwound.
    QWebSocket* ws = std::exchange(m_ws, nullptr);
    m_open = false;
    m_pending.clear();
    // Cut first so the abort's own signals cannot re-enter this object.
    ws->disconnect(this);
    QMetaObject::invokeMethod(ws, [ws] {
        ws->abort();
        ws->deleteLater();
    }, Qt::QueuedConnection);
}

void StreamSessionSocket::deliverFail()
{
    // Marked closing, like "done": onEnded runs first.
    deliver([](StreamUtterance& u) { if (u.callbacks.onFail) u.callbacks.onFail(); }, true);
}

void StreamSessionSocket::stopTimers()
{
    if (m_openTimer) {
        m_openTimer->stop();
        m_doneTimer->stop();
    }
}

void StreamSessionSocket::ignore(const QString& why)
{
    // One line per utterance: a misbehaving server must not flood the log.
    if (m_ignoredLogged)
        return;
    m_ignoredLogged = true;
    // m_ignoredLogged is reset in open(), giving each utterance one such line.
    Log::i(QStringLiteral("STREAM 忽略服务器消息: ") + why);
}

void StreamSessionSocket::stopReading()
{
    if (!m_ws)
        return;
    // The close and error signals stay connected; once done is set they return without effect.
    disconnect(m_ws, &QWebSocket::textMessageReceived, this, &StreamSessionSocket::textReceived);
    disconnect(m_ws, &QWebSocket::binaryMessageReceived, this, &StreamSessionSocket::binaryReceived);
}

void StreamSessionSocket::deliver(std::function<void(StreamUtterance&)> fn, bool closing)
{
    // The utterance is held by value, so it outlives a newer open(); dropped is read when the job
    // runs on the main thread, so a cancel or newer start in between discards it.
    onMain([u = m_u, fn = std::move(fn), closing] {
        if (u->dropped)
            return;
        if (closing && u->onEnded)
            u->onEnded();
        fn(*u);
    });
}

// A connected socket gets a close handshake and deletes itself on disconnect, or is aborted after
// kCloseGraceMs (3 s); any other state is aborted at once. The members are reset immediately so
// the next utterance starts clean.
void StreamSessionSocket::retire(QWebSocketProtocol::CloseCode code)
{
    stopTimers();
    if (!m_ws)
        return;
    QWebSocket* ws = std::exchange(m_ws, nullptr);
    m_open = false;
    m_pending.clear();
    ws->disconnect(this);
    if (ws->state() == QAbstractSocket::ConnectedState) {
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        QTimer::singleShot(kCloseGraceMs, ws, [ws] {
            ws->abort();
            ws->deleteLater();
        });
        ws->close(code);
    } else {
        ws->abort();
        ws->deleteLater();
    }
}
