#pragma once
#include "DProject.h"

#include <QStringList>

// Command lines of the checks, and where their files go.
namespace QaArgs {
// The engine arguments of a project check (director.py's "--qa" / "--qa-fix").
QStringList projectCheck(const DProject& p, bool fix, bool deep);
// "~/.config/auto-iterate/uitest" under the user's home.
QString testDir();
QString reportPath(const QString& testDir);
// The previous results of one platform.
QString resultsPath(const QString& testDir, const QString& platform);
// The whole command line after "/usr/bin/env" for the test driver; "--prev" only when
// the previous results exist.
QStringList uiTest(const QString& deployDir, const QString& platform, const QStringList& target, const QString& name,
                   const QString& testDir);
} // namespace QaArgs
