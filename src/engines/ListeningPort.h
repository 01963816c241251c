#pragma once
#include <QtGlobal>

// Who is listening on a TCP port of this machine, read from the kernel's socket tables
// (/proc/net/tcp, /proc/net/tcp6) and the process's open files. Lets a client of a local
// server make sure the answers come from the child it started and not from a stranger
// that got to the port first.
namespace ListeningPort {

enum class Holder {
    Nobody,   // no socket listens on the port
    Process,  // the given process holds a listening socket on the port
    Other,    // something listens there, but not the given process
    Unknown,  // the socket tables cannot be read
};

// pid 0 asks only whether anyone listens (Other when someone does).
Holder holder(quint16 port, qint64 pid = 0);

} // namespace ListeningPort
