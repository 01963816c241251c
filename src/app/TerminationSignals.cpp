#include "TerminationSignals.h"

#include "core/Log.h"
#include "platform/DisplayLoss.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
// What a byte on the pipe asks for.
constexpr char kQuit = 0;
constexpr char kDisplayLost = 1;

std::atomic<bool> g_inLoop{false};
std::atomic<int> g_exitCode{1};
std::mutex g_lostLogMutex;
bool g_lostLogged = false; // under g_lostLogMutex
std::atomic<bool> g_deadline{false};
// Main thread only.
std::function<void()> g_exitSteps;
bool g_exitStepsRun = false;

void post(char what)
{
    // Only async-signal-safe work here; the event loop does the rest.
    if (g_pipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &what, 1);
    }
}

void onSignal(int)
{
    post(kQuit);
}

// Whatever still runs once the process should be gone is cut short: exit-time work that
// waits on a dead display would otherwise wait for ever.
void armDeadline(int code)
{
    if (g_deadline.exchange(true))
        return;
    std::thread([code] {
        std::this_thread::sleep_for(std::chrono::milliseconds(TerminationSignals::kExitGraceMs));
        _exit(code);
    }).detach();
}

// Whoever comes second waits until the line is in the file: the process may end right after.
void logLostOnce()
{
    std::lock_guard<std::mutex> lock(g_lostLogMutex);
    if (g_lostLogged)
        return;
    g_lostLogged = true;
    Log::i(QStringLiteral("DIAG X 连接已断开,退出"));
    Log::flush();
}

[[noreturn]] void endNow(int code)
{
    DisplayLoss::markExiting();
    armDeadline(code);
    if (g_inLoop && DisplayLoss::probe())
        logLostOnce();
    Log::flush();
    std::fflush(nullptr);
    _exit(code);
}

bool onMainThread()
{
    return gettid() == getpid();
}

// exit() called by someone else; Qt does so from inside the event loop when it finds its
// X connection broken. Registered when the display went, this runs before any other
// exit-time step, while everything is still in place: the app's own exit steps can run.
// Whatever else exit() would tear down is left alone, as other threads may still use it.
void onExitAfterLoss()
{
    const int code = g_exitCode;
    armDeadline(code);
    if (onMainThread())
        TerminationSignals::runExitSteps();
    endNow(code);
}

// The same without the loss noticed first: exit-time steps registered after this one
// (libraries' statics created while running) have run already, so only the end is safe.
void onExitEarly()
{
    endNow(g_exitCode);
}

// Any thread, possibly from inside a failed Xlib call.
void onDisplayLost()
{
    // Registered last, run first: ahead of whatever exit() tears down.
    std::atexit(onExitAfterLoss);
    armDeadline(1);
    if (!DisplayLoss::exiting())
        logLostOnce();
    post(kDisplayLost);
}
} // namespace

void TerminationSignals::install()
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        int code = 0;
        for (ssize_t n; (n = ::read(g_pipe[0], buf, sizeof buf)) > 0;)
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == kDisplayLost)
                    code = 1;
        QCoreApplication::exit(code);
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // A write to a connection the other end has closed (the X server gone, a child that
    // quit) is an error for the writer to handle, never a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
}

void TerminationSignals::watchDisplay(std::function<void()> exitSteps)
{
    g_exitSteps = std::move(exitSteps);
    Log::fileURL(); // its path is worked out now, so exit-time logging finds it
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(onExitEarly); });
    g_inLoop = true;
    DisplayLoss::setHandler(onDisplayLost);
}

void TerminationSignals::runExitSteps()
{
    if (!g_inLoop || g_exitStepsRun)
        return;
    g_exitStepsRun = true;
    if (g_exitSteps)
        g_exitSteps();
}

void TerminationSignals::leftEventLoop(int code)
{
    g_inLoop = false;
    g_exitCode = code;
    g_exitSteps = nullptr;
}

void TerminationSignals::finish(int code)
{
    g_exitCode = code;
    if (DisplayLoss::lost())
        logLostOnce();
    endNow(code);
}
