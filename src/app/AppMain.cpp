#include "AppMain.h"

#include "AppDelegate.h"
#include "GetModelCommand.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "core/Log.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"
#include "ui/AppAccessibleRoot.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
bool hasArg(int argc, char** argv, const char* arg)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], arg) == 0)
            return true;
    return false;
}

// The headless UI-test runner takes over the process; it is not part of this build yet.
int runHeadlessQa(bool phone)
{
    std::fprintf(stderr, "TaviMac: the headless UI-test runner (%s) is not available in this build\n",
                 phone ? "--qa-test-phone" : "--qa-test");
    return 2;
}
} // namespace

int AppMain::main(int argc, char** argv)
{
    if (hasArg(argc, argv, "--qa-test-phone"))
        return runHeadlessQa(true);
    if (hasArg(argc, argv, "--qa-test"))
        return runHeadlessQa(false);
    if (hasArg(argc, argv, GetModelCommand::kArg))
        return GetModelCommand::run(argc, argv);

    QCoreApplication::setApplicationName(QStringLiteral("TaviMac"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVI_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("xin.zentel.tavi"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavimac"));

    const bool selftest = qEnvironmentVariable("TAVI_SELFTEST") == QLatin1String("1");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "TaviMac: no display to show on (DISPLAY is not set); start it inside an X11 session\n");
        return 1;
    }

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    AppAccessibleRoot::install();
    QtTranslations::install();
    // A relaunch: the copy being replaced may still be on its way out, holding the lock.
    const bool relaunched = hasArg(argc, argv, AppMain::kWaitForLockArg);
    if (!selftest && !(relaunched ? SingleInstance::acquireWaiting(AppMain::kRelaunchLockWaitMs) : SingleInstance::acquire())) {
        Platform::get().activationSignal().post();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return 0;
    }
    TerminationSignals::install();
    ServiceConfig::trustExtraCertificates();
    int code = 0;
    {
        AppDelegate delegate(selftest);
        QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { TerminationSignals::runExitSteps(); });
        TerminationSignals::watchDisplay([&delegate] { delegate.applicationWillTerminate(); });
        code = app.exec();
        TerminationSignals::leftEventLoop(code);
    }
    // The controller is gone and its exit steps have run. The application object and the
    // process-wide services stay up: background work may still be inside them (a request
    // on its way out), and tearing them down under it crashes on the way out.
    Platform::get().defaults().sync();
    TerminationSignals::finish(code);
}
