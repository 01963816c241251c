/*
 * Sends one transcript to the polish service over a WebSocket and reports partial text and one
 * final result. open closes any earlier stream, keeps the utterance, text and callbacks, and wires
 * the socket's signals through lambdas that ignore any socket other than the current m_ws.
 * received handles polish_partial, done and auth_error messages. ended covers disconnect, socket
 * error, timeout and an invalid URL by finishing with the raw transcript. Every finishing path
 * calls finish only when m_u->claim() returns true, then close drops the socket, timer and
 * callbacks.
 */
#include "PolishStreamSocket.h"

#include "Backend.h"
#include "OnDeviceUtterance.h"
#include "core/Log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>

namespace {
// A polish answer is one sentence or a paragraph; anything this large is not one.
constexpr qint64 kMaxMessageBytes = 1 << 20;
} // namespace

void PolishStreamSocket::open(std::shared_ptr<OnDeviceUtterance> u, const QUrl& url, const QString& text, Partial partial, Finish finish)
{
    // Closing first keeps the earlier stream's signals and callbacks away from the new utterance.
    close();
    m_u = std::move(u);
    m_text = text;
    m_partial = std::move(partial);
    m_finish = std::move(finish);
    // An empty URL is invalid too; the transcript is handed back at once and no socket is made.
    if (!url.isValid()) {
        Log::i(QStringLiteral("ONDEVICE 整理流地址无效,直接用转写结果"));
        ended(QString());
        return;
    }
    m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_ws->setProxy(QNetworkProxy::NoProxy);
    m_ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    // Each lambda compares its captured socket to m_ws, so signals from a replaced or closed
    // socket are dropped.
    QWebSocket* ws = m_ws;
    connect(ws, &QWebSocket::connected, this, [this, ws] {
        if (ws != m_ws)
            return;
        // The transcript goes out once, as compact JSON {"text": ...}, as soon as the connection
        // is up.
        const QJsonObject body{{QStringLiteral("text"), m_text}};
        ws->sendTextMessage(QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
    });
    connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& m) {
        if (ws == m_ws)
            received(m);
    });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (ws == m_ws)
            ended(QStringLiteral("连接关闭"));
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, ws] {
        if (ws == m_ws)
            ended(ws->errorString());
    });
    // The service may accept the socket and then say nothing; the user still gets the transcript.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // The timer covers the connection attempt as well as the wait for "done".
    connect(m_timer, &QTimer::timeout, this, [this] { ended(QStringLiteral("等待整理结果超时")); });
    m_timer->start(m_timeoutMs);
    ws->open(url);
}

void PolishStreamSocket::received(const QString& message)
{
    // Nothing is done once the utterance is done or the stream has been closed.
    if (!m_u || m_u->done)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    const QString type = obj.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("polish_partial")) {
        if (m_partial)
            m_partial(obj.value(QStringLiteral("text")).toString());
    } else if (type == QLatin1String("done")) {
        const QJsonValue p = obj.value(QStringLiteral("polished"));
        // A "done" without a string "polished" falls back to the transcript; corrections are
        // applied either way.
        const QString polished = p.isString() ? p.toString() : m_text;
        const bool reverted = obj.value(QStringLiteral("reverted")).toBool(false);
        if (m_u->claim() && m_finish)
            m_finish(m_text, Backend::applyCorrections(polished), reverted);
        close();
    } else if (type == QLatin1String("auth_error")) {
        Log::i(QStringLiteral("ONDEVICE 整理流 auth_error,用转写结果"));
        if (m_u->claim() && m_finish)
            m_finish(m_text, m_text, false);
        close();
    }
}

void PolishStreamSocket::ended(const QString& why)
{
    // When the utterance was already claimed, nothing is reported and the stream just closes.
    if (m_u && m_u->claim()) {
        if (!why.isEmpty())
            Log::i(QStringLiteral("ONDEVICE 整理流中断(") + why + QStringLiteral("),用转写结果"));
        if (m_finish)
            m_finish(m_text, m_text, false);
    }
    close();
}

void PolishStreamSocket::cancel()
{
    // After this close frame, close() sees ClosingState and lets the handshake go on. Since it
    // also unhooks the socket, cancel never calls finish.
    if (m_ws)
        m_ws->close(QWebSocketProtocol::CloseCodeGoingAway);
    close();
}

void PolishStreamSocket::close()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (QWebSocket* ws = std::exchange(m_ws, nullptr)) {
        ws->disconnect(this);
        // A socket already closing is not aborted, so a close frame sent by cancel is not cut off.
        if (ws->state() != QAbstractSocket::UnconnectedState && ws->state() != QAbstractSocket::ClosingState)
            ws->abort();
        ws->deleteLater();
    }
    m_u.reset();
    m_partial = nullptr;
    m_finish = nullptr;
}
