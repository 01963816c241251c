#include "SingleInstance.h"

#include "platform/Platform.h"

#include <QCoreApplication>

QString SingleInstance::lockPath()
{
    QString id = QCoreApplication::organizationDomain();
    if (id.isEmpty())
        id = QStringLiteral("tavimac");
    return Platform::get().paths().tempDir() + "/" + id + ".singleton.lock";
}

bool SingleInstance::acquire()
{
    return Platform::get().instanceLock().acquire(lockPath()) != InstanceLock::Result::HeldElsewhere;
}
