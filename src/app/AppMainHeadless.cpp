// The headless UI test: no window, no single-instance lock; the driver runs once and its
// exit status becomes ours. Waiting on it is this process's whole job, so it blocks.
#include "AppMain.h"

#include "HeadlessQaArgs.h"
#include "director/EngineDeployer.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>

namespace {
void writeTo(FILE* stream, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
    std::fflush(stream);
}
} // namespace

int AppMain::runHeadless(int argc, char** argv, const HeadlessQaArgs& qa)
{
    // First, so that the resources of an installed app are found from its binary.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TaviMac"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("xin.zentel.tavi"));
    Paths& paths = Platform::get().paths();
    const QString resources = paths.resourcesDir();
    const QString driver = resources + QStringLiteral("/engine/uitester/uitest_driver.py");
    if (!QFileInfo(driver).isFile()) {
        writeTo(stderr, QStringLiteral("找不到测试员脚本:") + driver + u'\n');
        return 2;
    }
    const QString folder = paths.home() + QStringLiteral("/.config/auto-iterate/uitest");
    QString problem;
    if (!Paths::makePrivateDir(folder, &problem)) {
        writeTo(stderr, QStringLiteral("建不了测试文件夹:") + problem + u'\n');
        return 2;
    }
    const QStringList args = qa.driverArguments(driver, folder, [](const QString& f) { return QFileInfo(f).isFile(); });
    QProcessEnvironment env = HeadlessQaArgs::environment(QProcessEnvironment::systemEnvironment(), paths.home(),
                                                          ServiceConfig::token(), ServiceConfig::baseURL());
    // A build has no probe among its resources: hand the driver the one beside this binary.
    if (!QFileInfo::exists(QFileInfo(driver).dir().filePath(QStringLiteral("elemscan")))
        && !env.contains(QStringLiteral("TAVI_ELEMSCAN"))) {
        const QString probe = EngineDeployer::bundledElemscan(resources);
        if (!probe.isEmpty())
            env.insert(QStringLiteral("TAVI_ELEMSCAN"), probe);
    }
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"),
                                                          env.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts));
    writeTo(stderr, QStringLiteral("▶ 对「") + qa.name + QStringLiteral("」跑 ") + qa.platform
                        + QStringLiteral(" UI 体检(点一遍+填一遍输入框)…\n"));
    if (python.isEmpty()) {
        writeTo(stderr, QStringLiteral("启动测试失败:找不到 python3\n"));
        return 2;
    }
    QProcess driverProcess;
    driverProcess.setProgram(python);
    driverProcess.setArguments(args);
    driverProcess.setProcessEnvironment(env);
    driverProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    driverProcess.setInputChannelMode(QProcess::ForwardedInputChannel);
    driverProcess.start();
    if (!driverProcess.waitForStarted(-1)) {
        writeTo(stderr, QStringLiteral("启动测试失败:") + driverProcess.errorString() + u'\n');
        return 2;
    }
    driverProcess.waitForFinished(-1);
    writeTo(stdout, QStringLiteral("\n体检报告:") + HeadlessQaArgs::reportPath(folder) + u'\n');
    // A driver ended by a signal found nothing to vouch for.
    return driverProcess.exitStatus() == QProcess::NormalExit && driverProcess.exitCode() == 0 ? 0 : 1;
}
