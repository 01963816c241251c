/*
 * Keeps a second copy from running by taking a lock file in the user's private runtime folder.
 * acquire tries once, and acquireWaiting retries every 100 ms until a deadline. Both let the
 * process run when there is no folder or the lock cannot be used.
 */
#include "SingleInstance.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

QString SingleInstance::lockPath()
{
    QString problem;
    const QString dir = Platform::get().paths().privateRuntimeDir(&problem);
    if (!problem.isEmpty())
        Log::i(QStringLiteral("APP 私有运行目录: ") + problem);
    // With no private folder there is no path, and acquire then treats the lock as unavailable.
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
    // Only HeldElsewhere refuses; an unavailable lock still lets this process run.
    return r != InstanceLock::Result::HeldElsewhere;
}

bool SingleInstance::acquireWaiting(int maxMs)
{
    const QString path = lockPath();
    // Without a path there is nothing to wait on, so the one-shot check decides.
    if (path.isEmpty())
        return acquire();
    InstanceLock& lock = Platform::get().instanceLock();
    QElapsedTimer waited;
    waited.start();
    bool held = false;
    for (;;) {
        const InstanceLock::Result r = lock.acquire(path);
        if (r == InstanceLock::Result::Unavailable)
            Log::i(QStringLiteral("APP 单实例锁不可用,不做多开检查: ") + path);
        if (r != InstanceLock::Result::HeldElsewhere) {
            // held is set only after a refusal, so the wait is logged only when an earlier attempt
            // failed.
            if (held)
                Log::i(QStringLiteral("APP 重启: 等上一个进程退出用了 %1ms").arg(waited.elapsed()));
            return true;
        }
        // The deadline is checked after each attempt, so maxMs of 0 still tries once. With 250,
        // attempts come at about 0, 100, 200 and 300 ms before giving up.
        if (waited.elapsed() >= maxMs) {
            Log::i(QStringLiteral("APP 重启: 上一个进程 %1ms 内没有退出,交给它处理").arg(maxMs));
            return false;
        }
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
