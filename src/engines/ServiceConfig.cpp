#include "ServiceConfig.h"

#include "platform/Platform.h"

#ifndef TAVI_DEFAULT_BASE_URL
#define TAVI_DEFAULT_BASE_URL "https://tavi.example/app"
#endif

QString ServiceConfig::baseURL()
{
    QString base = Platform::get().defaults().string(QStringLiteral("baseURL")).trimmed();
    if (base.isEmpty())
        base = QStringLiteral(TAVI_DEFAULT_BASE_URL);
    while (base.endsWith('/'))
        base.chop(1);
    return base;
}

QString ServiceConfig::token()
{
    return Platform::get().defaults().string(QStringLiteral("token"));
}
