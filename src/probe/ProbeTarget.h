#pragma once
#include "ProbeArgs.h"
#include "ProbeResult.h"

#include <platform/Workspace.h>

#include <optional>
#include <variant>

class Platform;

// Which application a probe call is about, and whether it may look at it.
class ProbeTarget {
public:
    ProbeTarget(const ProbeArgs& args, Platform& platform) : m_args(args), m_platform(platform) {}

    // "--pid" as given, else the first match of "--bundle", else of "--app"; a failure
    // result when none of them names a running application.
    std::variant<qint64, ProbeResult> resolvePid() const;
    // A failure result (exit code 3) when other applications cannot be inspected.
    std::optional<ProbeResult> requireTrust() const;
    // Accessible applications (when the accessibility bus answers) in the desktop's
    // order, then the other applications that own windows.
    QList<RunningApp> runningApps() const;

private:
    const ProbeArgs& m_args;
    Platform& m_platform;
};
