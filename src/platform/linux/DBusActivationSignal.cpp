#include "DBusActivationSignal.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
const char* kPath = "/xin/zentel/kelan";
const char* kInterface = "xin.zentel.kelan";
const char* kMember = "activate";
} // namespace

bool DBusActivationSignal::post()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    return bus.send(QDBusMessage::createSignal(kPath, kInterface, kMember));
}

bool DBusActivationSignal::listen(std::function<void()> handler)
{
    m_handler = std::move(handler);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    return bus.connect(QString(), kPath, kInterface, kMember, this, SLOT(onActivate()));
}

void DBusActivationSignal::onActivate()
{
    if (m_handler)
        m_handler();
}
