#include "SingleInstance.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QCoreApplication>

QString SingleInstance::lockPath()
{
    QString problem;
    const QString dir = Platform::get().paths().privateRuntimeDir(&problem);
    if (!problem.isEmpty())
        Log::i(QStringLiteral("APP 私有运行目录: ") + problem);
    if (dir.isEmpty())
        return {};
    QString id = QCoreApplication::organizationDomain();
    if (id.isEmpty())
        id = QStringLiteral("tavimac");
    return dir + "/" + id + ".singleton.lock";
}

bool SingleInstance::acquire()
{
    const QString path = lockPath();
    const InstanceLock::Result r = path.isEmpty() ? InstanceLock::Result::Unavailable : Platform::get().instanceLock().acquire(path);
    if (r == InstanceLock::Result::Unavailable)
        Log::i(QStringLiteral("APP 单实例锁不可用,不做多开检查: ") + (path.isEmpty() ? QStringLiteral("no private folder") : path));
    return r != InstanceLock::Result::HeldElsewhere;
}
