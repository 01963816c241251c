#include "Sounds.h"
#include "Dispatch.h"
#include "Log.h"

#include "platform/Platform.h"

#include <QFileInfo>

QString Sounds::file(const QString& name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QString path = Platform::get().paths().resourcesDir() + QStringLiteral("/sounds/") + name + QStringLiteral(".wav");
    return QFileInfo(path).isFile() ? path : QString();
}

void Sounds::play(const QString& name)
{
    if (qEnvironmentVariable("TAVI_SELFTEST") == QLatin1String("1"))
        return;
    onMain([name] {
        const QString path = file(name);
        if (path.isEmpty())
            return;
        // The player gives up on a server that does not answer rather than wait for it;
        // the reason may come on its own thread.
        Platform::get().systemSound().play(path, [name](const QString& why) {
            onMain([name, why] { Log::i(QStringLiteral("SOUND 提示音 %1 没有播放: %2").arg(name, why)); });
        });
    });
}
