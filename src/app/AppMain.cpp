#include "AppMain.h"

#include "AppDelegate.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"
#include "core/Log.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"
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

    QCoreApplication::setApplicationName(QStringLiteral("TaviMac"));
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
    QtTranslations::install();
    if (!selftest && !SingleInstance::acquire()) {
        Platform::get().activationSignal().post();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return 0;
    }
    TerminationSignals::install();
    ServiceConfig::trustExtraCertificates();
    AppDelegate delegate(selftest);
    QMetaObject::invokeMethod(&delegate, &AppDelegate::applicationDidFinishLaunching, Qt::QueuedConnection);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    const int code = app.exec();
    Log::flush();
    Platform::get().defaults().sync();
    return code;
}
