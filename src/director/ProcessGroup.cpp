/*
 * Puts a started child at the head of its own process group, and sends stop or kill signals to
 * that whole group by pid.
 */
#include "ProcessGroup.h"

#include <QProcess>
#include <signal.h>
#include <unistd.h>

namespace ProcessGroup {
void ownGroup(QProcess& process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void terminateGroup(qint64 pid)
{
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGTERM);
}

void killGroup(qint64 pid)
{
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
}
} // namespace ProcessGroup
