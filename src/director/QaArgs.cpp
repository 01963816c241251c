/*
 * Builds the argument lists for the two kinds of check, and the paths of the files the UI test
 * writes, all under one test folder. projectCheck gives the engine's arguments for a project.
 * uiTest gives the driver's full command and derives the report and results paths from the same
 * testDir through reportPath and resultsPath, so one run's saved results become the next run's
 * previous ones.
 */
#include "QaArgs.h"

#include "platform/Platform.h"

#include <QFileInfo>

namespace QaArgs {

QStringList projectCheck(const DProject& p, bool fix, bool deep)
{
    // The project path comes first, then the mode and the depth; for example, fix and deep give
    // {path, "--qa-fix", "--qa-depth", "deep"}.
    QStringList a{p.path, fix ? QStringLiteral("--qa-fix") : QStringLiteral("--qa"), QStringLiteral("--qa-depth"),
                  deep ? QStringLiteral("deep") : QStringLiteral("fast")};
    // The resume pair is added only when the project has a session id; the worker pair always
    // follows.
    if (p.sessionId)
        a << QStringLiteral("--resume") << *p.sessionId;
    a << QStringLiteral("--worker") << p.worker;
    return a;
}

QString testDir()
{
    return Platform::get().paths().home() + QStringLiteral("/.config/auto-iterate/uitest");
}

QString reportPath(const QString& testDir)
{
    return testDir + QStringLiteral("/UI体检报告.md");
}

QString resultsPath(const QString& testDir, const QString& platform)
{
    return testDir + QStringLiteral("/last_") + platform + QStringLiteral(".json");
}

QStringList uiTest(const QString& deployDir, const QString& platform, const QStringList& target, const QString& name,
                   const QString& testDir)
{
    const QString results = resultsPath(testDir, platform);
    QStringList a{QStringLiteral("python3"), deployDir + QStringLiteral("/uitester/uitest_driver.py"), QStringLiteral("--platform"), platform};
    a << target;
    a << QStringLiteral("--press") << QStringLiteral("--fill") << QStringLiteral("--name") << name << QStringLiteral("--shot-dir") << testDir
      << QStringLiteral("--report") << reportPath(testDir) << QStringLiteral("--save") << results;
    // The same file is always the --save target and, once an earlier run on this platform has left
    // it, also --prev.
    if (QFileInfo(results).isFile())
        a << QStringLiteral("--prev") << results;
    return a;
}
} // namespace QaArgs
