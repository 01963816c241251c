#pragma once
// Early returns shared by the subcommands: the permission check and the target lookup
// either yield a value or end the command with their failure.
#include <utility>
#include <variant>

#define PROBE_REQUIRE_TRUST()                      \
    if (auto denied = m_target.requireTrust())     \
        return std::move(*denied);

#define PROBE_RESOLVE_PID(var)                                 \
    qint64 var = 0;                                            \
    {                                                          \
        auto resolved = m_target.resolvePid();                 \
        if (auto* failure = std::get_if<ProbeResult>(&resolved)) \
            return std::move(*failure);                        \
        var = std::get<qint64>(resolved);                      \
    }
