#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef TAVI_SOURCE_RESOURCES
#define TAVI_SOURCE_RESOURCES ""
#endif

namespace {
QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// An XDG variable only counts when it is absolute; TAVI_HOME overrides them all so a
// test or a second profile never touches the real home.
QString xdg(const Paths& p, const char* var, const QString& fallbackUnderHome)
{
    if (qEnvironmentVariableIsEmpty("TAVI_HOME")) {
        const QString v = env(var);
        if (!v.isEmpty() && QDir::isAbsolutePath(v))
            return v;
    }
    return p.home() + "/" + fallbackUnderHome;
}
} // namespace

QString Paths::home() const
{
    const QString th = env("TAVI_HOME");
    if (!th.isEmpty())
        return QDir::cleanPath(th);
    return QDir::homePath();
}

QString Paths::configDir() const { return xdg(*this, "XDG_CONFIG_HOME", ".config") + "/TaviMac"; }
QString Paths::logsDir() const { return xdg(*this, "XDG_STATE_HOME", ".local/state") + "/TaviMac"; }
QString Paths::appSupportDir() const { return xdg(*this, "XDG_DATA_HOME", ".local/share") + "/TaviMac"; }

QString Paths::tempDir() const
{
    const QString t = env("TMPDIR");
    return QDir::cleanPath(t.isEmpty() ? QStringLiteral("/tmp") : t);
}

QString Paths::resourcesDir() const
{
    const QString fromEnv = env("TAVI_RESOURCES");
    if (!fromEnv.isEmpty())
        return fromEnv;
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!appDir.isEmpty()) {
        const QString installed = QDir::cleanPath(appDir + "/../share/TaviMac");
        if (QFileInfo(installed).isDir())
            return installed;
    }
    return QStringLiteral(TAVI_SOURCE_RESOURCES);
}

QString Paths::expandTilde(const QString& path) const
{
    if (path == "~")
        return home();
    if (path.startsWith("~/"))
        return home() + path.mid(1);
    return path;
}
