#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// A 1 ms timer on the main thread. around(fn) runs fn between two ticks and gives the
// gap between them: what fn held up, plus the scheduling noise the idle row shows.
class LatencyProbe {
public:
    LatencyProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_last = m_clock.nsecsElapsed();
            ++m_ticks;
        });
        m_clock.start();
        m_timer.start();
    }
    double around(const std::function<void()>& fn, double* callMs)
    {
        waitTick();
        const qint64 before = m_last;
        const qint64 t0 = m_clock.nsecsElapsed();
        fn();
        *callMs = (m_clock.nsecsElapsed() - t0) / 1e6;
        waitTick();
        return (m_last - before) / 1e6;
    }

private:
    void waitTick()
    {
        const quint64 n = m_ticks;
        while (m_ticks == n)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    quint64 m_ticks = 0;
};
