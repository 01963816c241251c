/*
 * Decides who listens on a local TCP port. It reads the kernel's IPv4 and IPv6 socket tables for
 * listening entries on that port, then looks for those socket inodes among a process's open file
 * descriptors.
 */
#include "ListeningPort.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace {

// Inodes of the sockets in LISTEN state (0A) on the port; false when no table was readable.
bool listeningInodes(quint16 port, QSet<QByteArray>& inodes)
{
    bool readAny = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        readAny = true;
        f.readLine(); // column titles
        while (!f.atEnd()) {
            // For example, a local column "0100007F:1F90" is port 0x1F90, which is 8080, and a
            // column 3 of "0A" marks a listening socket.
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
            if (cols.size() < 10 || cols[3] != "0A")
                continue;
            const qsizetype colon = cols[1].lastIndexOf(':');
            bool ok = false;
            const uint localPort = cols[1].mid(colon + 1).toUInt(&ok, 16);
            if (ok && localPort == port)
                inodes.insert(cols[9]);
        }
    }
    return readAny;
}

bool processHoldsAny(qint64 pid, const QSet<QByteArray>& inodes)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // A process whose fd folder cannot be read lists no entries, and so holds nothing.
    const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        char buf[64];
        const QByteArray link = QFile::encodeName(fdDir + '/' + fd);
        const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
        if (n <= 0)
            continue;
        const QByteArray target(buf, n); // "socket:[12345]"
        // The inode is the text between "socket:[" and the closing bracket, compared as raw bytes
        // with the table's inode column.
        if (target.startsWith("socket:[") && target.endsWith(']') && inodes.contains(target.mid(8).chopped(1)))
            return true;
    }
    return false;
}

} // namespace

ListeningPort::Holder ListeningPort::holder(quint16 port, qint64 pid)
{
    QSet<QByteArray> inodes;
    if (!listeningInodes(port, inodes))
        return Holder::Unknown;
    if (inodes.isEmpty())
        return Holder::Nobody;
    // Without a pid, or when the process holds none of the sockets, any listener counts as Other.
    if (pid > 0 && processHoldsAny(pid, inodes))
        return Holder::Process;
    return Holder::Other;
}
