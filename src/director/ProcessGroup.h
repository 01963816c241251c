#pragma once
#include <QtGlobal>

class QProcess;

// Children of the director run in a process group of their own, so a stop reaches the
// agents and tools they start, not only the script itself.
namespace ProcessGroup {
// Makes the process, once started, the leader of a new group.
void ownGroup(QProcess& process);
void terminateGroup(qint64 pid);
void killGroup(qint64 pid);
} // namespace ProcessGroup
