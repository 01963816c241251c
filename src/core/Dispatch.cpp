/*
 * Runs work on the Qt main thread by queuing it on the application object, optionally after a
 * delay, or on a background pool of up to 16 threads.
 */
#include "Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace {
QThreadPool& pool()
{
    // Blocking service calls park a thread each; give them room beyond the core count.
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool;
        tp->setMaxThreadCount(16);
        // Idle threads retire after 10 seconds.
        tp->setExpiryTimeout(10000);
        return tp;
    }();
    return *p;
}
} // namespace

bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void onMain(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object, fn is dropped without running.
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

DelayedWork onMainAfter(double seconds, std::function<void()> fn)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    DelayedWork handle(flag);
    // Rounded to the nearest millisecond, so 0.0015 s becomes 2 ms and negative delays become 0.
    const int ms = seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5);
    onMain([flag, ms, fn = std::move(fn)]() mutable {
        // The flag is read only when the timer fires, so cancel() at any point before then stops
        // fn from running.
        QTimer::singleShot(ms, Qt::PreciseTimer, QCoreApplication::instance(), [flag, fn = std::move(fn)] {
            if (!flag->load())
                fn();
        });
    });
    return handle;
}

void onBackground(std::function<void()> fn)
{
    pool().start(std::move(fn));
}
