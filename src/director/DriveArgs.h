#pragma once
#include "DProject.h"

#include <QStringList>

// The engine arguments of one piece of work for a project, and how the run was decided.
struct DriveArgs {
    static constexpr qint64 kCtxFreshThreshold = 150000;

    QStringList args;
    bool resume = false;
    bool rollover = false;  // the stored context size is to be cleared
    bool planRun = false;

    static DriveArgs build(const DProject& p, const QString& req, bool plan, bool driftConfirmed, bool checkDrift);
};
