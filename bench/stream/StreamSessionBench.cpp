// Latency of the streaming session against the fake service on 127.0.0.1 over TLS, the
// service on a thread of its own:
//  - capture to wire: a buffer handed to the capture handler until the service holds its
//    binary frame (an upper bound on the frame leaving: it includes the service's read);
//  - FINAL to onDone: finish() until onDone runs on the main thread, the service answering
//    "done" at once; less the one-way figure above, it bounds "done" arriving to onDone.
#include "engines/StreamSession.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakePlatform.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {
// A microphone the benchmark feeds by hand, on the benchmark's thread.
class ManualAudioInput : public AudioInput {
public:
    bool start(Handler handler, QString* = nullptr, Failure = {}) override
    {
        m_handler = std::move(handler);
        return true;
    }
    void stop() override { m_handler = nullptr; }
    bool isRunning() const override { return bool(m_handler); }
    void push(const float* samples, int frames, int rate)
    {
        if (m_handler)
            m_handler({samples, frames, 1, rate});
    }

private:
    Handler m_handler;
};

void report(const char* what, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    qInfo("%s: n=%zu median %.0f us, p90 %.0f us, max %.0f us", what, us.size(), at(0.5), at(0.9), us.back());
}
} // namespace

class StreamSessionBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QThread m_serviceThread;
    FakeService* m_svc = nullptr;
    ManualAudioInput m_input;

    int socketCount() const { return m_svc->sockets("/stream/ws").size(); }
    qsizetype framesOf(int i) const { return m_svc->sockets("/stream/ws").value(i).binaryFrames.size(); }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        m_svc = new FakeService;
        m_svc->moveToThread(&m_serviceThread);
        m_serviceThread.start();
        bool ok = false;
        QMetaObject::invokeMethod(m_svc, [&] { ok = m_svc->start(); }, Qt::BlockingQueuedConnection);
        QVERIFY(ok);
        m_svc->trustInProcess();
        Platform::get().defaults().setValue("baseURL", m_svc->baseURL());
        Platform::get().defaults().setValue("token", "bench");
    }

    void cleanupTestCase()
    {
        QMetaObject::invokeMethod(m_svc, [this] { delete m_svc; }, Qt::BlockingQueuedConnection);
        m_serviceThread.quit();
        m_serviceThread.wait();
    }

    void captureToWire()
    {
        StreamSession session(&m_input);
        session.start({});
        const std::vector<float> buffer(2048, 0.1f); // 48 kHz, as a desktop microphone delivers
        m_input.push(buffer.data(), 2048, 48000);
        QTRY_VERIFY_WITH_TIMEOUT(framesOf(0) == 1, 10000);
        std::vector<double> us;
        QElapsedTimer clock;
        for (int i = 0; i < 300; ++i) {
            clock.start();
            m_input.push(buffer.data(), 2048, 48000);
            while (framesOf(0) < i + 2)
                QThread::usleep(10);
            us.push_back(double(clock.nsecsElapsed()) / 1000.0);
            QThread::msleep(2);
        }
        report("capture to wire", us);
        session.cancel();
    }

    void finalToOnDone()
    {
        StreamSession session(&m_input);
        const std::vector<float> buffer(2048, 0.1f);
        std::vector<double> us;
        QElapsedTimer clock;
        m_svc->clearRecords();
        for (int i = 0; i < 100; ++i) {
            FakeService::WsScript s;
            s.onText = {FakeService::WsAction::json({{"type", "done"}, {"final", "f"}, {"polished", "p"}, {"reverted", false}})};
            m_svc->scriptSocket("/stream/ws", s);
            QEventLoop loop;
            qint64 doneAt = 0;
            VoiceSession::Callbacks cb;
            cb.onDone = [&](const QString&, const QString&, bool) {
                doneAt = clock.nsecsElapsed();
                loop.quit();
            };
            session.start(cb);
            m_input.push(buffer.data(), 2048, 48000);
            QTRY_VERIFY_WITH_TIMEOUT(socketCount() == i + 1 && framesOf(i) == 1, 10000);
            clock.start();
            session.finish();
            loop.exec();
            us.push_back(double(doneAt) / 1000.0);
        }
        report("FINAL to onDone (round trip)", us);
        session.cancel();
    }
};

QTEST_GUILESS_MAIN(StreamSessionBench)
#include "StreamSessionBench.moc"
