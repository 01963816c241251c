/*
 * Resolves the app's folders from the environment and creates private ones. home() honours
 * TAVI_HOME, and xdg() builds the config, state, data and cache paths from it or from absolute XDG
 * variables. privateRuntimeDir tries the runtime folder, then a uid-named temp folder, then one
 * under the cache. It claims each with checks that refuse other owners. Failures and repairs are
 * appended to an optional problem string, joined by "; ".
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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
    // With TAVI_HOME set, the XDG variable is ignored entirely: TAVI_HOME=/t gives configDir
    // /t/.config/TaviMac.
    if (qEnvironmentVariableIsEmpty("TAVI_HOME")) {
        const QString v = env(var);
        if (!v.isEmpty() && QDir::isAbsolutePath(v))
            return v;
    }
    return p.home() + "/" + fallbackUnderHome;
}

void note(QString* problem, const QString& what)
{
    if (!problem)
        return;
    if (!problem->isEmpty())
        *problem += QStringLiteral("; ");
    *problem += what;
}

QString sysError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString octal(mode_t mode)
{
    // Keeps the permission and special bits and prints at least three octal digits after a 0: mode
    // 0100644 gives "0644", and 04755 gives "04755".
    return QStringLiteral("0%1").arg(uint(mode & 07777), 3, 8, QLatin1Char('0'));
}

// Makes `path` a 0700 folder of ours without following a symlink. An entry of ours that
// is not a folder (a stale file or symlink) is removed and the folder made afresh; an
// entry of someone else's is left alone and refused.
bool claimDir(const QString& path, QString* problem)
{
    const QByteArray p = QFile::encodeName(path);
    // Each removal or creation loops back to look again, and four rounds without settling end in
    // failure.
    for (int attempt = 0; attempt < 4; ++attempt) {
        struct stat st {};
        // lstat, not stat, so a symlink is seen as itself and never followed to its target.
        if (::lstat(p.constData(), &st) != 0) {
            if (errno != ENOENT) {
                note(problem, QStringLiteral("cannot inspect %1: %2").arg(path, sysError()));
                return false;
            }
            // EEXIST means something appeared between the lstat and the mkdir; the next round
            // inspects whatever is there.
            if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
                note(problem, QStringLiteral("cannot create %1: %2").arg(path, sysError()));
                return false;
            }
            continue; // look again at what is there now
        }
        // Ownership is checked before anything is unlinked, so a file or symlink of another uid is
        // never removed.
        if (st.st_uid != ::geteuid()) {
            note(problem, QStringLiteral("%1 belongs to uid %2, not to us").arg(path).arg(st.st_uid));
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            const bool link = S_ISLNK(st.st_mode);
            if (::unlink(p.constData()) != 0) {
                note(problem, QStringLiteral("%1 is a %2 and cannot be removed: %3").arg(path, link ? "symlink" : "file", sysError()));
                return false;
            }
            note(problem, QStringLiteral("%1 was a %2; replaced with a private folder").arg(path, link ? "symlink" : "file"));
            continue;
        }
        if ((st.st_mode & 07777) != 0700) {
            if (::chmod(p.constData(), 0700) != 0) {
                note(problem, QStringLiteral("%1 has mode %2 and cannot be made private: %3").arg(path, octal(st.st_mode), sysError()));
                return false;
            }
            note(problem, QStringLiteral("%1 had mode %2; set to 0700").arg(path, octal(st.st_mode)));
        }
        return true;
    }
    note(problem, QStringLiteral("%1 keeps changing under us").arg(path));
    return false;
}

// $XDG_RUNTIME_DIR counts only when it is an absolute path to a folder of ours.
QString runtimeBase(QString* problem)
{
    const QString v = env("XDG_RUNTIME_DIR");
    if (v.isEmpty())
        return {};
    struct stat st {};
    // stat follows symlinks, so a link pointing at a folder of ours still counts.
    if (!QDir::isAbsolutePath(v) || ::stat(QFile::encodeName(v).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::geteuid()) {
        note(problem, QStringLiteral("XDG_RUNTIME_DIR=%1 is not a folder of ours; not used").arg(v));
        return {};
    }
    return QDir::cleanPath(v);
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

QString Paths::privateRuntimeDir(QString* problem) const
{
    const QString runtime = runtimeBase(problem);
    // Each fallback runs only after the previous claim failed, and the reasons accumulate in
    // problem, so a later success can still leave earlier notes.
    if (!runtime.isEmpty() && claimDir(runtime + QStringLiteral("/TaviMac"), problem))
        return runtime + QStringLiteral("/TaviMac");
    // The euid suffix, as in /tmp/TaviMac-1000, keeps users apart in the shared folder; claimDir
    // refuses it when another uid already made it.
    const QString inTemp = tempDir() + QStringLiteral("/TaviMac-%1").arg(::geteuid());
    if (claimDir(inTemp, problem))
        return inTemp;
    // Someone else holds our name in the shared folder: a folder in the home cannot be
    // taken, and stays the same from one launch to the next, so the instance lock holds.
    const QString cache = xdg(*this, "XDG_CACHE_HOME", ".cache") + QStringLiteral("/TaviMac");
    // The cache parent only needs makePrivateDir, which accepts an existing folder of ours; the
    // run folder under it gets the strict claim.
    if (makePrivateDir(cache, problem) && claimDir(cache + QStringLiteral("/run"), problem)) {
        note(problem, QStringLiteral("using %1/run instead").arg(cache));
        return cache + QStringLiteral("/run");
    }
    return {};
}

bool Paths::makePrivateDir(const QString& dir, QString* problem)
{
    // mkpath's result is ignored; the stat below decides success, so a folder that already existed
    // passes.
    QDir().mkpath(dir);
    const QByteArray p = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        note(problem, QStringLiteral("cannot create the folder %1").arg(dir));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        note(problem, QStringLiteral("%1 belongs to uid %2, not to us").arg(dir).arg(st.st_uid));
        return false;
    }
    // Group and other bits are cleared while the owner and special bits are kept, so 0755 becomes
    // 0700. A failed chmod is noted, but the folder is still reported usable.
    if ((st.st_mode & 077) && ::chmod(p.constData(), st.st_mode & 07700) != 0)
        note(problem, QStringLiteral("%1 has mode %2 and cannot be made private: %3").arg(dir, octal(st.st_mode), sysError()));
    return true;
}

void Paths::makePrivateFile(const QString& file)
{
    const QByteArray p = QFile::encodeName(file);
    struct stat st {};
    // Only an existing regular file of ours with group or other bits set is changed, and a chmod
    // failure is silently ignored.
    if (::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::chmod(p.constData(), st.st_mode & 07700);
}

QString Paths::resourcesDir() const
{
    const QString fromEnv = env("TAVI_RESOURCES");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // applicationDirPath needs a QCoreApplication, so without one only TAVI_RESOURCES or the
    // build-time path can apply.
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
    // Only a leading ~ or ~/ is expanded: "~/a" becomes home() + "/a", while "~user/a" is returned
    // unchanged.
    if (path.startsWith("~/"))
        return home() + path.mid(1);
    return path;
}
