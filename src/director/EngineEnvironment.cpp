/*
 * Builds the environments for the director's children: the system environment with the login
 * shell's PATH put first, plus the service token and base URL for engines.
 */
#include "EngineEnvironment.h"

#include "LoginShellPath.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"

namespace EngineEnvironment {

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), LoginShellPath::childPath(LoginShellPath::cached(), qEnvironmentVariable("PATH")));
    return env;
}

QProcessEnvironment engineEnvironment()
{
    QProcessEnvironment env = childEnvironment();
    env.insert(QStringLiteral("TAVI_TOKEN"), ServiceConfig::token());
    env.insert(QStringLiteral("TAVI_API_BASE"), ServiceConfig::baseURL());
    return env;
}

QString tooLong(const QStringList& args)
{
    qsizetype total = 0;
    for (const QString& a : args)
        total += a.toUtf8().size() + 1;
    if (total <= kMaxArgBytes)
        return {};
    return QStringLiteral("要交给工程师的内容太长了(%1 KB,最多 %2 KB),请分几次说。").arg(total / 1024).arg(kMaxArgBytes / 1024);
}

QString deployDir()
{
    return Platform::get().paths().home() + QStringLiteral("/.config/auto-iterate/engine");
}
} // namespace EngineEnvironment
