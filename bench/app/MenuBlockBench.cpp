// How long the main thread is held up by the status icon's work: building the menu (which
// reads the three permissions), the launch surfacing (callout window and icon pulse) and
// taking the callout down. A 1 ms timer on the main thread gives the gap between its
// ticks around each call. Budget: 16 ms. Run inside scripts/e2e-env (a tray is there):
//   scripts/e2e-env build/default/bench/MenuBlockBench
#include "app/AppDelegate.h"
#include "platform/Platform.h"
#include "platform/PlatformLoader.h"
#include "support/LatencyProbe.h"
#include "ui/StatusItem.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr double kBudgetMs = 16;
constexpr int kRounds = 30;

void report(const char* what, std::vector<double> gaps)
{
    std::sort(gaps.begin(), gaps.end());
    const double max = gaps.back();
    std::printf("%-40s %3zu | tick gap: median %6.2f  max %6.2f ms  %s\n", what, gaps.size(), gaps[gaps.size() / 2], max,
                max <= kBudgetMs ? "within budget" : "OVER BUDGET");
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("TAVI_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    Platform::install(PlatformLoader::load());
    AppDelegate delegate(false);
    delegate.setupMenu();
    if (!QTest::qWaitFor([&] { return delegate.statusItem() && delegate.statusItem()->screenRect(); }, 20000)) {
        std::fprintf(stderr, "MenuBlockBench: no tray took the icon (run it inside scripts/e2e-env)\n");
        return 1;
    }

    LatencyProbe probe;
    std::vector<double> idle, menu, surface, hide;
    double call = 0;
    for (int i = 0; i < kRounds; ++i) {
        idle.push_back(probe.around([] {}, &call));
        // The rebuild itself runs from the event loop, between two ticks.
        menu.push_back(probe.around([&] { delegate.setupMenu(); QCoreApplication::processEvents(); }, &call));
        surface.push_back(probe.around([&] { delegate.surfaceAppToUser(); }, &call));
        QTest::qWait(50);
        hide.push_back(probe.around([&] { delegate.hideMenuBarCallout(); delegate.stopIconAttention(); }, &call));
    }
    report("idle (scheduling floor)", idle);
    report("menu rebuild", menu);
    report("surfacing: callout + pulse", surface);
    report("callout down", hide);
    return 0;
}
