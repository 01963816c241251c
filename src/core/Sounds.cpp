#include "Sounds.h"
#include "Dispatch.h"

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
        if (!path.isEmpty())
            Platform::get().systemSound().play(path);
    });
}
