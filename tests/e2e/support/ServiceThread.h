#pragma once
#include "fixtures/fakeservice/FakeService.h"

#include <QThread>

// The fake service on a thread of its own, so the test may block on elemscan meanwhile.
class ServiceThread {
public:
    ServiceThread()
    {
        m_thread.start();
        m_svc = new FakeService;
        m_svc->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_svc, [this] { m_ok = m_svc->start(); }, Qt::BlockingQueuedConnection);
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(m_svc, [this] { delete m_svc; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    FakeService* operator->() { return m_svc; }

private:
    QThread m_thread;
    FakeService* m_svc = nullptr;
    bool m_ok = false;
};
