#include "BrowserLink.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QDesktopServices>
#include <QUrl>

bool BrowserLink::open(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) {
        Log::i(QStringLiteral("APP 地址无法解析,不打开: ") + address);
        return false;
    }
    // The platform's opener first (tests record it); without an X display, Qt's own.
    if (Platform::get().workspace().openUrl(url) || QDesktopServices::openUrl(url))
        return true;
    Log::i(QStringLiteral("APP 没能打开地址: ") + url.toString());
    return false;
}
