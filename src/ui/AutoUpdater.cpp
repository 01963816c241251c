#include "AutoUpdater.h"

#include "BrowserLink.h"
#include "core/Log.h"
#include "engines/ServiceConfig.h"

AutoUpdater& AutoUpdater::shared()
{
    static AutoUpdater updater;
    return updater;
}

void AutoUpdater::checkNow()
{
    Log::i(QStringLiteral("APP 检查更新: 打开服务主页"));
    BrowserLink::open(ServiceConfig::baseURL());
}
