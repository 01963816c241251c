// How long the main thread is held up when the microphone starts and stops: a 1 ms
// timer on the main thread records the longest gap between its ticks while
//  - the batch recorder runs Recorder::start() ... Recorder::stop();
//  - the microphone is started and stopped as the streaming session does it;
// each against a running PulseAudio server and one stopped with SIGSTOP. The idle row is
// the floor the machine itself sets. Budget: 16 ms. Runs inside scripts/e2e-env (it
// starts one itself when needed).
#include "core/Log.h"
#include "core/Recorder.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {
constexpr double kBudgetMs = 16;

// The longest gap between ticks of a 1 ms timer on the main thread since reset().
class LatencyProbe {
public:
    LatencyProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_max = std::max(m_max, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_max = 0;
    }
    double maxMs() const { return m_max / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_max = 0;
};

struct Row {
    const char* what;
    std::vector<double> gaps, starts, stops;
};

double maxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const Row& r)
{
    std::printf("%-44s %3zu  gap max %6.2f ms  median %5.2f  | start() max %6.2f ms  stop() max %6.2f ms  %s\n", r.what,
                r.gaps.size(), maxOf(r.gaps), median(r.gaps), maxOf(r.starts), maxOf(r.stops),
                maxOf(r.gaps) <= kBudgetMs ? "within 16 ms" : "OVER 16 ms");
    std::fflush(stdout);
}

// One start ... stop cycle, the probe watching it all, the capture left running `runMs`.
void cycle(Row& row, LatencyProbe& probe, int runMs, const std::function<void()>& start, const std::function<void()>& stop)
{
    QTest::qWait(50);
    probe.reset();
    QElapsedTimer t;
    t.start();
    start();
    row.starts.push_back(t.nsecsElapsed() / 1e6);
    QTest::qWait(runMs);
    t.restart();
    stop();
    row.stops.push_back(t.nsecsElapsed() / 1e6);
    QTest::qWait(20);
    row.gaps.push_back(probe.maxMs());
}

qint64 pulsePid()
{
    QFile f(qEnvironmentVariable("PULSE_RUNTIME_PATH") + "/pid");
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("TAVI_E2E_READY")) {
        const QByteArray env = QByteArray(TAVI_SOURCE_DIR) + "/scripts/e2e-env";
        std::vector<char*> args{const_cast<char*>(env.constData())};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(env.constData(), args.data());
        std::perror("e2e-env");
        return 1;
    }
    QTemporaryDir home;
    qputenv("TAVI_HOME", home.path().toUtf8());
    QGuiApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    LatencyProbe probe;

    Row idle{"idle (the machine's own floor)", {}, {}, {}};
    for (int i = 0; i < cycles; ++i)
        cycle(idle, probe, 400, [] {}, [] {});

    Recorder recorder;
    AudioInput& mic = Platform::get().audioInput();
    auto streamStart = [&mic] {
        QString error;
        mic.start([](const AudioInput::Buffer&) {}, &error, [](const QString& why) { Log::i("BENCH " + why); });
    };
    auto streamStop = [&mic] { mic.stop(); };

    Row batch{"Recorder start/stop, server running", {}, {}, {}};
    Row stream{"AudioInput start/stop, server running", {}, {}, {}};
    for (int i = 0; i < cycles; ++i) {
        cycle(batch, probe, 400, [&] { recorder.start(); }, [&] { recorder.stop(); });
        cycle(stream, probe, 400, streamStart, streamStop);
    }

    Row batchStuck{"Recorder start/stop, server stopped", {}, {}, {}};
    Row streamStuck{"AudioInput start/stop, server stopped", {}, {}, {}};
    const qint64 pid = pulsePid();
    if (pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0) {
        // Half stopped before the open time-out, half after it, when the failure is reported.
        for (int i = 0; i < std::max(2, cycles / 4); ++i) {
            const int runMs = i % 2 ? 3600 : 400;
            cycle(batchStuck, probe, runMs, [&] { recorder.start(); }, [&] { recorder.stop(); });
            cycle(streamStuck, probe, runMs, streamStart, streamStop);
        }
        ::kill(pid_t(pid), SIGCONT);
    }

    std::printf("main-thread block while the microphone starts and stops (%d cycles, 1 ms probe)\n", cycles);
    for (const Row* r : {&idle, &batch, &stream, &batchStuck, &streamStuck})
        print(*r);
    Log::flush();
    return 0;
}
