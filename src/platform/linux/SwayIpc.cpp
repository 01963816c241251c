/*
 * Talks to sway over its IPC socket, given by SWAYSOCK, with one instance shared while anyone
 * holds it. bind() records a key and its keysym in m_bound and sends bindsym commands whose nop
 * text carries a tag and the key code. Sway echoes these back as binding events, which onReadyRead
 * parses and passes to every listener. The socket connects on the first bind. After a loss it
 * retries every three seconds, and on connecting it subscribes and resends every recorded binding;
 * a configuration reload also triggers a resend. Replies are paired first-in, first-out with
 * labels in m_pendingReplies, so failed commands can be logged by name.
 */
#include "SwayIpc.h"

#include "../PlatformNote.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include <cstring>

namespace {
constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
// Events carry the high bit in their type: binding events are 5 with it, workspace events 0 with
// it.
constexpr quint32 kEventFlag = 0x80000000u;
constexpr quint32 kWorkspaceEvent = kEventFlag | 0;
constexpr quint32 kBindingEvent = kEventFlag | 5;
constexpr int kHeaderSize = 14; // "i3-ipc", length, type
constexpr int kRetryMs = 3000;
constexpr qsizetype kMaxMessage = 16 * 1024 * 1024;
const QByteArray kMagic("i3-ipc");
} // namespace

std::shared_ptr<SwayIpc> SwayIpc::shared()
{
    // A weak reference, so the instance ends with its last holder and the next call makes a new
    // one. An unset or empty SWAYSOCK gives null.
    static std::weak_ptr<SwayIpc> instance;
    if (auto p = instance.lock())
        return p;
    const QString path = qEnvironmentVariable("SWAYSOCK");
    if (path.isEmpty())
        return nullptr;
    auto p = std::make_shared<SwayIpc>(path);
    instance = p;
    return p;
}

SwayIpc::SwayIpc(QString socketPath)
    : m_path(std::move(socketPath))
{
    // Connected on the first binding: by then the event loop and the log exist.
}

SwayIpc::~SwayIpc()
{
    // The quit hook's lambda captures this and must not run after destruction.
    if (m_quitHook)
        QObject::disconnect(m_quitHook);
    unbindAll();
    // Closing the socket reports a loss; nothing is left here to hear it.
    if (m_socket)
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    delete m_socket;
    m_socket = nullptr;
    delete m_retry;
    m_retry = nullptr;
}

// Builds magic, then 4-byte length, then 4-byte type, then the payload: a 5-byte payload gives a
// 19-byte frame.
QByteArray SwayIpc::frame(quint32 type, const QByteArray& payload)
{
    QByteArray out = kMagic;
    const quint32 len = quint32(payload.size());
    out.append(reinterpret_cast<const char*>(&len), 4); // the protocol uses host byte order
    out.append(reinterpret_cast<const char*>(&type), 4);
    out.append(payload);
    return out;
}

// keyCode 42 with keysym "Escape" gives "bindsym --no-warn Escape nop tavi-press 42" and a
// matching --release command with "tavi-release 42".
QStringList SwayIpc::bindCommands(int keyCode, const QString& keysym)
{
    return {QStringLiteral("bindsym --no-warn %1 nop tavi-press %2").arg(keysym).arg(keyCode),
            QStringLiteral("bindsym --no-warn --release %1 nop tavi-release %2").arg(keysym).arg(keyCode)};
}

QStringList SwayIpc::unbindCommands(const QString& keysym)
{
    return {QStringLiteral("unbindsym %1").arg(keysym), QStringLiteral("unbindsym --release %1").arg(keysym)};
}

// "nop tavi-press 42" gives code 42 and pressed true. Other nop commands, odd word counts,
// negative or non-numeric codes, and missing fields, which read as an empty string, all return
// false.
bool SwayIpc::parseBinding(const QByteArray& json, int* keyCode, bool* pressed)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QString command = o.value(QStringLiteral("binding")).toObject().value(QStringLiteral("command")).toString().simplified();
    const QStringList parts = command.split(u' ');
    if (parts.size() != 3 || parts[0] != QLatin1String("nop"))
        return false;
    bool ok = false;
    const int code = parts[2].toInt(&ok);
    if (!ok || code < 0)
        return false;
    if (parts[1] == QLatin1String("tavi-press"))
        *pressed = true;
    else if (parts[1] == QLatin1String("tavi-release"))
        *pressed = false;
    else
        return false;
    *keyCode = code;
    return true;
}

bool SwayIpc::connected() const
{
    return m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void SwayIpc::addListener(BindingHandler handler)
{
    m_listeners.append(std::move(handler));
}

void SwayIpc::connectNow()
{
    // The socket is made once and reused across retries. Its handlers use the socket as context,
    // so they go when it is deleted.
    if (!m_socket) {
        m_socket = new QLocalSocket();
        QObject::connect(m_socket, &QLocalSocket::connected, m_socket, [this] { onConnected(); });
        QObject::connect(m_socket, &QLocalSocket::readyRead, m_socket, [this] { onReadyRead(); });
        QObject::connect(m_socket, &QLocalSocket::disconnected, m_socket, [this] { onLost(); });
        QObject::connect(m_socket, &QLocalSocket::errorOccurred, m_socket, [this](QLocalSocket::LocalSocketError) { onLost(); });
    }
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        return;
    // Partial data and unanswered labels belong to the old connection; keeping them would misalign
    // the pairing of replies.
    m_buffer.clear();
    m_pendingReplies.clear();
    m_socket->connectToServer(m_path);
}

void SwayIpc::onConnected()
{
    // Reset so the next loss is noted again.
    m_lostNoted = false;
    PlatformNote::write(m_everConnected ? QStringLiteral("SWAY IPC 已重新连上,恢复热键绑定") : QStringLiteral("SWAY IPC 已连接 ") + m_path);
    m_everConnected = true;
    // A reload of sway's configuration drops bindings made at run time; sway says so
    // with a workspace event.
    send(kSubscribe, QByteArrayLiteral("[\"binding\",\"workspace\"]"), QStringLiteral("subscribe binding workspace"));
    rebindAll();
}

void SwayIpc::rebindAll()
{
    const auto bound = m_bound;
    for (const auto& [code, keysym] : bound)
        for (const QString& c : bindCommands(code, keysym))
            send(kRunCommand, c.toUtf8(), c);
}

void SwayIpc::onLost()
{
    // Only the first failure in a run of failures is noted.
    if (!m_lostNoted) {
        m_lostNoted = true;
        PlatformNote::write(QStringLiteral("SWAY IPC 连接不上或断开了(%1),热键暂不可用;可用 TaviMac --toggle")
                                .arg(m_socket ? m_socket->errorString() : QString()));
    }
    if (!m_retry) {
        m_retry = new QTimer();
        m_retry->setSingleShot(true);
        QObject::connect(m_retry, &QTimer::timeout, m_retry, [this] { connectNow(); });
    }
    // Only while no connection stands; a connection that comes back stops it.
    if (!m_retry->isActive() && QCoreApplication::instance())
        m_retry->start(kRetryMs);
}

void SwayIpc::send(quint32 type, const QByteArray& payload, const QString& what)
{
    // Dropped silently while not connected; m_bound still holds the binding, and rebindAll sends
    // it on connecting. No label is queued, so pairing stays aligned.
    if (!connected())
        return;
    m_pendingReplies.append(what);
    m_socket->write(frame(type, payload));
    m_socket->flush();
}

void SwayIpc::onReadyRead()
{
    m_buffer.append(m_socket->readAll());
    // Takes whole messages one by one; a partial one stays buffered until more data arrives.
    while (m_buffer.size() >= kHeaderSize) {
        if (!m_buffer.startsWith(kMagic)) {
            PlatformNote::write(QStringLiteral("SWAY IPC 收到无法识别的数据,重新连接"));
            m_socket->abort();
            return;
        }
        quint32 len = 0, type = 0;
        // The length sits after the six magic bytes, and the type after the length.
        std::memcpy(&len, m_buffer.constData() + 6, 4);
        std::memcpy(&type, m_buffer.constData() + 10, 4);
        // Checked before the body arrives, so a bogus length cannot make the buffer grow without
        // end.
        if (qsizetype(len) > kMaxMessage) {
            PlatformNote::write(QStringLiteral("SWAY IPC 消息过大(%1 字节),重新连接").arg(len));
            m_socket->abort();
            return;
        }
        if (m_buffer.size() < kHeaderSize + qsizetype(len))
            return;
        const QByteArray payload = m_buffer.mid(kHeaderSize, len);
        m_buffer.remove(0, kHeaderSize + len);
        if (type == kBindingEvent) {
            int code = -1;
            bool pressed = false;
            if (parseBinding(payload, &code, &pressed))
                for (const auto& l : std::as_const(m_listeners))
                    l(code, pressed);
            continue;
        }
        if (type == kWorkspaceEvent) {
            if (QJsonDocument::fromJson(payload).object().value(QStringLiteral("change")).toString() == QLatin1String("reload")) {
                PlatformNote::write(QStringLiteral("SWAY 配置已重新载入,重新绑定热键"));
                rebindAll();
            }
            continue;
        }
        // Other events have no pending label and must not consume one.
        if (type & kEventFlag)
            continue;
        // Sway answers requests in order, so the oldest label belongs to this reply.
        const QString what = m_pendingReplies.isEmpty() ? QString() : m_pendingReplies.takeFirst();
        // A command's answer is a list of {success, error}; a subscription's one object.
        const QJsonDocument doc = QJsonDocument::fromJson(payload);
        const QJsonArray results = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
        for (const QJsonValue& r : results)
            if (!r.toObject().value(QStringLiteral("success")).toBool())
                PlatformNote::write(QStringLiteral("SWAY 命令失败: %1: %2").arg(what, r.toObject().value(QStringLiteral("error")).toString()));
    }
}

void SwayIpc::bind(int keyCode, const QString& keysym)
{
    // Our bindings leave with us: sway would otherwise keep eating the key.
    if (!m_quitHook && QCoreApplication::instance())
        m_quitHook = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { unbindAll(); });
    // A key code that is already bound is ignored, keeping its first keysym.
    for (const auto& b : std::as_const(m_bound))
        if (b.first == keyCode)
            return;
    m_bound.append({keyCode, keysym});
    // Only the first bind connects; later, while a connection is down, send drops the commands and
    // the reconnect resends them.
    if (!m_socket) {
        connectNow(); // makes every binding in m_bound once connected
        return;
    }
    for (const QString& c : bindCommands(keyCode, keysym))
        send(kRunCommand, c.toUtf8(), c);
}

void SwayIpc::unbind(int keyCode)
{
    // Removes the entry even when sway cannot be told, so a later reconnect does not bind it
    // again. An unknown code does nothing.
    for (qsizetype i = 0; i < m_bound.size(); ++i) {
        if (m_bound[i].first != keyCode)
            continue;
        for (const QString& c : unbindCommands(m_bound[i].second))
            send(kRunCommand, c.toUtf8(), c);
        m_bound.removeAt(i);
        return;
    }
}

void SwayIpc::unbindAll()
{
    while (!m_bound.isEmpty())
        unbind(m_bound.first().first);
    // Pushes the unbind commands out before the app quits or this object goes.
    if (connected())
        m_socket->flush();
}
