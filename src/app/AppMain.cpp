#include "AppMain.h"

#include "AppDelegate.h"
#include "CommandLine.h"
#include "ControlClient.h"
#include "GetModelCommand.h"
#include "HeadlessQaArgs.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "core/Log.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"
#include "platform/SessionInfo.h"
#include "ui/AppAccessibleRoot.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <cstdio>
#include <thread>

namespace {
QStringList argList(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}
} // namespace

int AppMain::main(int argc, char** argv)
{
    // The headless UI test takes the process over wherever its switch stands.
    const HeadlessQaArgs qa = HeadlessQaArgs::parse(argList(argc, argv));
    if (qa.outcome == HeadlessQaArgs::Outcome::Usage) {
        std::fprintf(stderr, "TaviMac: %s\n\n%s", qa.problem.toLocal8Bit().constData(), CommandLine::usage().toLocal8Bit().constData());
        return 2;
    }
    if (qa.outcome == HeadlessQaArgs::Outcome::Run)
        return runHeadless(argc, argv, qa);
    const CommandLine cl = CommandLine::parse(argList(argc, argv));
    switch (cl.action) {
    case CommandLine::Action::Bad:
        std::fprintf(stderr, "TaviMac: %s\n\n%s", cl.problem.toLocal8Bit().constData(), CommandLine::usage().toLocal8Bit().constData());
        return 2;
    case CommandLine::Action::Help:
        std::printf("%s", CommandLine::usage().toLocal8Bit().constData());
        return 0;
    case CommandLine::Action::Version:
        std::printf("TaviMac (音豆) %s\n", TAVI_VERSION);
        return 0;
    case CommandLine::Action::GetModel:
        return GetModelCommand::run(argc, argv);
    default:
        break;
    }
    if (cl.isRemoteCommand()) {
        // A second process with no window: it needs no display, only the session bus.
        QCoreApplication client(argc, argv);
        return ControlClient::run(cl.action);
    }

    QCoreApplication::setApplicationName(QStringLiteral("TaviMac"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVI_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("xin.zentel.tavi"));
    QGuiApplication::setDesktopFileName(QStringLiteral("TaviMac"));

    const bool selftest = qEnvironmentVariable("TAVI_SELFTEST") == QLatin1String("1");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "TaviMac: no display to show on (DISPLAY is not set); start it inside an X11 session\n");
        return 1;
    }

    // In a Wayland session our windows stay X11 windows: the overlay keeps its place at
    // the bottom and never takes the focus, which native Wayland does not let it do.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")
        && SessionInfo::detect().isWayland())
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    AppAccessibleRoot::install();
    QtTranslations::install();
    // A relaunch: the copy being replaced may still be on its way out, holding the lock.
    const bool relaunched = cl.waitForLock;
    if (!selftest && !(relaunched ? SingleInstance::acquireWaiting(AppMain::kRelaunchLockWaitMs) : SingleInstance::acquire())) {
        // Started by --toggle while another copy was starting up: that copy records.
        if (cl.recordWhenReady) {
            if (ControlClient::forwardToggle(kForwardToggleWaitMs))
                return 0;
            std::fprintf(stderr, "TaviMac: another TaviMac holds the lock but takes no commands\n");
            return 1;
        }
        Platform::get().activationSignal().post();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return 0;
    }
    TerminationSignals::install();
    ServiceConfig::trustExtraCertificates();
    int code = 0;
    {
        AppDelegate delegate(selftest);
        delegate.setRecordWhenReady(cl.recordWhenReady);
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
