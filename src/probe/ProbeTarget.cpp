#include "ProbeTarget.h"

#include <platform/Platform.h>

#include <algorithm>

std::variant<qint64, ProbeResult> ProbeTarget::resolvePid() const
{
    if (const auto pid = m_args.arg(QStringLiteral("--pid"))) {
        if (const auto n = ProbeArgs::parseInt32(*pid))
            return qint64(*n);
    }
    if (const auto bundle = m_args.arg(QStringLiteral("--bundle"))) {
        for (const RunningApp& app : runningApps())
            if (app.bundleId == *bundle)
                return app.pid;
        return ProbeResult::fail(QStringLiteral("未找到在运行的 App,bundleId=") + *bundle + QStringLiteral("(请先启动它)"));
    }
    if (const auto name = m_args.arg(QStringLiteral("--app"))) {
        const QString wanted = name->toLower();
        for (const RunningApp& app : runningApps())
            if (app.localizedName.toLower() == wanted)
                return app.pid;
        return ProbeResult::fail(QStringLiteral("未找到在运行的 App,name=") + *name);
    }
    return ProbeResult::fail(QStringLiteral("缺少 --pid / --bundle / --bundle / --app"));
}

std::optional<ProbeResult> ProbeTarget::requireTrust() const
{
    if (m_platform.accessibility().trusted())
        return std::nullopt;
    return ProbeResult::fail(QStringLiteral("未授予「辅助功能」权限:系统设置→隐私与安全性→辅助功能,勾选运行本工具的程序(终端/调用方)"), 3);
}

QList<RunningApp> ProbeTarget::runningApps() const
{
    // Applications without an accessibility tree still have windows worth naming.
    QList<RunningApp> apps;
    Accessibility& acc = m_platform.accessibility();
    if (acc.trusted())
        apps = acc.applications();
    for (const RunningApp& other : m_platform.workspace().runningApplications()) {
        const bool known = std::any_of(apps.cbegin(), apps.cend(), [&](const RunningApp& a) { return a.pid == other.pid; });
        if (!known)
            apps.append(other);
    }
    return apps;
}
