#include "InotifyFolderWatcher.h"

#include "../PlatformNote.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr uint32_t kDirMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

InotifyFolderWatcher::InotifyFolderWatcher(QObject* parent) : FolderWatcher(parent)
{
    m_gather.setSingleShot(true);
    m_gather.setInterval(kGatherMs);
    connect(&m_gather, &QTimer::timeout, this, &InotifyFolderWatcher::flush);
}

InotifyFolderWatcher::~InotifyFolderWatcher()
{
    stop();
}

bool InotifyFolderWatcher::start(const QString& root)
{
    stop();
    const QFileInfo info(root);
    if (!info.isDir()) {
        PlatformNote::write(QStringLiteral("FolderWatcher 不是文件夹,没法监视: %1").arg(root));
        return false;
    }
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        PlatformNote::write(QStringLiteral("FolderWatcher inotify 不可用: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    m_root = QDir::cleanPath(info.absoluteFilePath());
    m_rootWd = addWatch(m_root);
    if (m_rootWd < 0) {
        stop();
        return false;
    }
    addTree(m_root, false);
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyFolderWatcher::readEvents);
    return true;
}

void InotifyFolderWatcher::stop()
{
    m_gather.stop();
    m_pending.clear();
    m_pendingSet.clear();
    m_overflow = false;
    m_fullNoted = false;
    m_dirs.clear();
    m_rootWd = -1;
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

int InotifyFolderWatcher::addWatch(const QString& dir)
{
    const uint32_t mask = kDirMask | (dir == m_root ? 0u : uint32_t(IN_DONT_FOLLOW));
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), mask);
    if (wd < 0) {
        const int err = errno;
        // Out of watches: say so once per watch, the rest of the tree goes unwatched.
        if (err != ENOSPC || !m_fullNoted) {
            m_fullNoted = m_fullNoted || err == ENOSPC;
            PlatformNote::write(QStringLiteral("FolderWatcher 监视不了 %1: %2").arg(dir, QString::fromLocal8Bit(strerror(err))));
        }
        return -1;
    }
    m_dirs.insert(wd, dir);
    return wd;
}

void InotifyFolderWatcher::addTree(const QString& dir, bool report)
{
    if (dir != m_root && addWatch(dir) < 0)
        return;
    if (report)
        note(dir);
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isDir() && !e.isSymLink()) {
            if (!skipsFolder(e.fileName()))
                addTree(e.absoluteFilePath(), report);
        } else if (report) {
            note(e.absoluteFilePath());
        }
    }
}

void InotifyFolderWatcher::removeTree(const QString& dir)
{
    const QString prefix = dir + QLatin1Char('/');
    for (auto it = m_dirs.begin(); it != m_dirs.end();) {
        if (it.key() != m_rootWd && (it.value() == dir || it.value().startsWith(prefix))) {
            inotify_rm_watch(m_fd, it.key());
            it = m_dirs.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyFolderWatcher::readEvents()
{
    alignas(struct inotify_event) char buf[64 * 1024];
    while (m_fd >= 0) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t off = 0; off < n && m_fd >= 0;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
            off += ssize_t(sizeof(struct inotify_event)) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                PlatformNote::write(QStringLiteral("FolderWatcher 事件太多溢出,按整个文件夹变了处理: %1").arg(m_root));
                m_overflow = true;
                note(m_root);
                // Folders made while events were lost still get their watches.
                addTree(m_root, false);
                continue;
            }
            const auto dirIt = m_dirs.constFind(ev->wd);
            if (dirIt == m_dirs.constEnd())
                continue;
            const QString dir = *dirIt;
            if (ev->wd == m_rootWd && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
                lose();
                return;
            }
            if (ev->mask & IN_IGNORED) {
                m_dirs.remove(ev->wd);
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                continue;  // the parent reports it under its name
            const QString name = ev->len ? QFile::decodeName(ev->name) : QString();
            const QString path = name.isEmpty() ? dir : dir + QLatin1Char('/') + name;
            if (ev->mask & IN_ISDIR) {
                if (skipsFolder(name))
                    continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    removeTree(path);  // a folder moved over another keeps no stale watches
                    addTree(path, true);
                    continue;
                }
                if (ev->mask & (IN_MOVED_FROM | IN_DELETE))
                    removeTree(path);
            }
            note(path);
        }
    }
}

void InotifyFolderWatcher::note(const QString& path)
{
    if (m_overflow && path != m_root)
        return;
    if (!m_pendingSet.contains(path)) {
        if (m_pending.size() >= kMaxPaths) {
            m_overflow = true;
            m_pending = {m_root};
            m_pendingSet = {m_root};
        } else {
            m_pending.append(path);
            m_pendingSet.insert(path);
        }
    }
    if (!m_gather.isActive())
        m_gather.start();
}

void InotifyFolderWatcher::flush()
{
    QStringList paths;
    if (m_overflow)
        paths = {m_root};
    else
        paths.swap(m_pending);
    m_pending.clear();
    m_pendingSet.clear();
    m_overflow = false;
    if (!paths.isEmpty())
        emit changed(paths);
}

void InotifyFolderWatcher::lose()
{
    const QString root = m_root;
    stop();
    PlatformNote::write(QStringLiteral("FolderWatcher 监视的文件夹被删除或移走,已停止: %1").arg(root));
    emit rootLost(root);
}
