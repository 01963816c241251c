// How long the main thread is held up when the microphone starts and stops, the end
// chime plays and the microphone permission is checked: a 1 ms timer on the main thread
// gives the gap between its ticks around each call, and the call itself is timed, while
//  - the batch recorder runs Recorder::start() ... Recorder::stop();
//  - the microphone is started and stopped as the streaming session does it;
//  - Sounds::play("Tink") is called and its main-thread half handed over (first call);
//    then micStatus() (second call);
// the encoder module loaded first, as the app does at launch; each against a running
// PulseAudio server and one stopped with SIGSTOP; the permission
// also on a platform made while the server is stopped (no answer yet). The idle row (an
// empty call) is the floor the machine's scheduling sets. Budget: 16 ms. Runs inside
// scripts/e2e-env (it starts one itself when needed).
#include "core/AacModule.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "core/Sounds.h"
#include "platform/Platform.h"
#include "platform/PlatformLoader.h"
#include "support/LatencyProbe.h"

#include <QCoreApplication>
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

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void print(const Row& r)
{
    std::printf("%-46s %3zu | tick gap around the call: median %5.2f  p90 %5.2f  max %6.2f ms"
                " | the call itself: first max %6.2f  second max %6.2f ms  %s\n",
                r.what, r.starts.size(), median(r.gaps), percentile(r.gaps, 0.9), maxOf(r.gaps), maxOf(r.starts),
                maxOf(r.stops), std::max(maxOf(r.starts), maxOf(r.stops)) <= kBudgetMs ? "within 16 ms" : "OVER 16 ms");
    std::fflush(stdout);
}

// One start ... stop cycle, the capture left running `runMs` in between.
void cycle(Row& row, LatencyProbe& probe, int runMs, const std::function<void()>& start, const std::function<void()>& stop)
{
    QTest::qWait(50);
    double ms = 0;
    row.gaps.push_back(probe.around(start, &ms));
    row.starts.push_back(ms);
    QTest::qWait(runMs);
    row.gaps.push_back(probe.around(stop, &ms));
    row.stops.push_back(ms);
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

    // The app loads the encoder module off the main thread at launch when it records to
    // files; its load time is shown apart.
    QElapsedTimer moduleClock;
    moduleClock.start();
    AacModule::preload();
    std::printf("AAC encoder module load (off the main thread in the app): %.1f ms\n", moduleClock.nsecsElapsed() / 1e6);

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

    // The chime's main-thread half runs in the event after the call: hand it over inside.
    auto chime = [] {
        Sounds::play(QStringLiteral("Tink"));
        QCoreApplication::processEvents();
    };
    auto micCheck = [] { Platform::get().permissions().micStatus(); };
    Row chimeRow{"Sounds::play / micStatus, server running", {}, {}, {}};
    for (int i = 0; i < cycles; ++i)
        cycle(chimeRow, probe, 400, chime, micCheck);

    Row batchStuck{"Recorder start/stop, server stopped", {}, {}, {}};
    Row streamStuck{"AudioInput start/stop, server stopped", {}, {}, {}};
    Row chimeStuck{"Sounds::play / micStatus, server stopped", {}, {}, {}};
    Row chimeFresh{"  the same, platform made while stopped", {}, {}, {}};
    const qint64 pid = pulsePid();
    if (pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0) {
        // Half stopped before the open time-out, half after it, when the failure is reported.
        for (int i = 0; i < std::max(2, cycles / 4); ++i) {
            const int runMs = i % 2 ? 3600 : 400;
            cycle(batchStuck, probe, runMs, [&] { recorder.start(); }, [&] { recorder.stop(); });
            cycle(streamStuck, probe, runMs, streamStart, streamStop);
            // Half of them still waiting for the server when the next one comes.
            cycle(chimeStuck, probe, i % 2 ? 1600 : 400, chime, micCheck);
        }
        // Nothing of the old platform may hold the connection, as at a launch.
        Platform::install(PlatformLoader::load());
        for (int i = 0; i < std::max(2, cycles / 4); ++i)
            cycle(chimeFresh, probe, i % 2 ? 1600 : 400, chime, micCheck);
        ::kill(pid_t(pid), SIGCONT);
    }

    std::printf("main-thread block while the microphone starts and stops, the chime plays and the permission is"
                " checked (%d cycles, 1 ms probe)\n", cycles);
    for (const Row* r : {&idle, &batch, &stream, &chimeRow, &batchStuck, &streamStuck, &chimeStuck, &chimeFresh})
        print(*r);
    Log::flush();
    return 0;
}
