/*
 * Puts the running copy's remote commands on the session bus. start() exports this object's
 * scriptable slots at ControlBus's path, then asks for the service name in the background and logs
 * whether it was granted. Each incoming Toggle, Send, Cancel or Show logs its name and calls the
 * matching function from Commands; an unset one is only logged. Status serializes whatever the
 * status function builds as compact JSON. The destructor undoes the export only when start() got
 * that far.
 */
#include "ControlService.h"

#include "ControlBus.h"
#include "core/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonDocument>
#include <QPointer>

namespace {
// org.freedesktop.DBus.RequestName: leave when taken, never wait in the queue.
constexpr uint kDoNotQueue = 0x4;
// RequestName's reply code for a caller that now holds the name; any other reply code is logged as
// the name being held elsewhere.
constexpr uint kPrimaryOwner = 1;

void run(const std::function<void()>& fn, const char* name)
{
    Log::i(QStringLiteral("CTL 命令行: %1").arg(QLatin1String(name)));
    if (fn)
        fn();
}
} // namespace

ControlService::ControlService(Commands commands, QObject* parent)
    : QObject(parent)
    , m_commands(std::move(commands))
{
}

ControlService::~ControlService()
{
    if (!m_exported)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(ControlBus::kPath));
    // Sent without waiting for the answer; the bus frees the name when we leave anyway.
    if (QDBusConnectionInterface* iface = bus.interface())
        iface->asyncCall(QStringLiteral("ReleaseName"), QString::fromLatin1(ControlBus::kService));
}

bool ControlService::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        Log::i(QStringLiteral("DIAG 命令行控制不可用: 连不上 D-Bus 会话总线"));
        return false;
    }
    if (!bus.registerObject(QString::fromLatin1(ControlBus::kPath), this, QDBusConnection::ExportScriptableSlots)) {
        Log::i(QStringLiteral("DIAG 命令行控制不可用: %1 已被占用").arg(QLatin1String(ControlBus::kPath)));
        return false;
    }
    // Set before the name request is answered, so the destructor unregisters the path even when
    // that request later fails.
    m_exported = true;
    const QString service = QString::fromLatin1(ControlBus::kService);
    QDBusPendingCall call = bus.interface()->asyncCall(QStringLiteral("RequestName"), service, kDoNotQueue);
    // Parented to the service so it is never left without an owner; the lambda frees it once the
    // reply arrives.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [service](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            Log::i(QStringLiteral("DIAG 命令行控制不可用: 申请总线名 %1 失败: %2").arg(service, reply.error().message()));
        else if (reply.value() != kPrimaryOwner)
            Log::i(QStringLiteral("DIAG 命令行控制不可用: 总线名 %1 已被别的进程占用").arg(service));
        else
            Log::i(QStringLiteral("CTL 命令行控制就绪 (D-Bus %1)").arg(service));
    });
    return true;
}

void ControlService::Toggle() { run(m_commands.toggle, "toggle"); }
void ControlService::Send() { run(m_commands.send, "send"); }
void ControlService::Cancel() { run(m_commands.cancel, "cancel"); }
void ControlService::Show() { run(m_commands.show, "show"); }

QString ControlService::Status()
{
    // With no status function the answer is an empty object, serialized as {}.
    const QJsonObject status = m_commands.status ? m_commands.status() : QJsonObject();
    return QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact));
}
