/*
 * Unpacks a length-prefixed container into a private folder while its bytes stream in. feed drives
 * a state machine from Length through Manifest to Files. Only the four length bytes and the
 * manifest are buffered in m_head; file bytes go straight into the open QFile, and chunks may
 * split anywhere. Callers call begin before feed and finish once the stream ends. Any error moves
 * to Failed, keeps the first message, and makes later feeds return false; the folder is deleted by
 * discard, and by the destructor unless finish succeeded.
 */
#include "ContainerUnpacker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cerrno>
#include <cmath>

#include <fcntl.h>

namespace {
constexpr QFileDevice::Permissions kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString manifestError(const QString& detail = {})
{
    const QString base = QStringLiteral("manifest 解析失败");
    return detail.isEmpty() ? base : base + QStringLiteral(": ") + detail;
}

// The name cleaned and relative to the folder, or empty when it would leave the folder.
QString containedName(const QString& root, const QString& name)
{
    // Rejects names like "", "/etc/x" or "a/../b". A name of "." cleans to the root itself and
    // fails the prefix check, while "a/./b/" comes back as "a/b".
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)))
        return {};
    if (name.split(u'/').contains(QStringLiteral("..")))
        return {};
    const QString full = QDir::cleanPath(root + u'/' + name);
    if (!full.startsWith(root + u'/'))
        return {};
    return full.mid(root.size() + 1);
}
} // namespace

ContainerUnpacker::ContainerUnpacker(QString dir)
    : m_dir(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()))
{
}

ContainerUnpacker::~ContainerUnpacker()
{
    // Whatever did not finish cleanly may be unauthenticated or partial: it must not stay.
    if (m_begun && !m_finished)
        discard();
}

bool ContainerUnpacker::begin(QString* error)
{
    // Set first, so that even a failed begin leaves the destructor to remove whatever it made.
    m_begun = true;
    const QFileInfo at(m_dir);
    // A symlink at the folder's path is removed as a link rather than followed.
    if (at.isSymLink() || (at.exists() && !at.isDir()))
        QFile::remove(m_dir);
    else if (at.exists())
        QDir(m_dir).removeRecursively();
    const QString parent = QFileInfo(m_dir).path();
    // The folder itself is made with mkdir, not mkpath, so it fails if something has taken the
    // name again since the removal.
    if (!QDir().mkpath(parent) || !QDir().mkdir(m_dir, kPrivateDir)) {
        failed(QStringLiteral("无法创建目录 %1").arg(m_dir));
        if (error)
            *error = m_error;
        return false;
    }
    return true;
}

bool ContainerUnpacker::failed(const QString& text)
{
    // The first error is the one kept; later calls only close the file and clear the buffer again.
    if (m_stage != Stage::Failed)
        m_error = text;
    m_stage = Stage::Failed;
    m_file.close();
    m_head.clear();
    return false;
}

bool ContainerUnpacker::feed(const char* data, qint64 size)
{
    while (size > 0) {
        switch (m_stage) {
        case Stage::Failed:
            return false;
        case Stage::Length: {
            // The length bytes may arrive over several calls; for example, chunks of 1 and 3 bytes
            // both land in m_head before the length is read.
            const qint64 n = std::min<qint64>(size, 4 - m_head.size());
            m_head.append(data, n);
            data += n;
            size -= n;
            if (m_head.size() == 4) {
                m_manifestBytes = qFromBigEndian<quint32>(m_head.constData());
                if (m_manifestBytes > kMaxManifestBytes)
                    return failed(manifestError(QStringLiteral("长度 %1 超出上限").arg(m_manifestBytes)));
                m_head.clear();
                m_stage = Stage::Manifest;
                // An empty manifest is parsed at once, where the empty JSON fails, instead of
                // waiting for bytes that would never come.
                if (m_manifestBytes == 0 && !parseManifest())
                    return false;
            }
            break;
        }
        case Stage::Manifest: {
            const qint64 n = std::min<qint64>(size, m_manifestBytes - m_head.size());
            m_head.append(data, n);
            data += n;
            size -= n;
            if (m_head.size() == qsizetype(m_manifestBytes) && !parseManifest())
                return false;
            break;
        }
        case Stage::Files: {
            if (m_current >= m_entries.size())
                return true; // bytes past the last entry belong to nothing
            // nextEntry only stops at an entry with bytes still due, so m_left is positive here.
            const qint64 n = std::min(size, m_left);
            if (m_file.write(data, n) != n)
                return failed(QStringLiteral("写入 %1 失败: %2").arg(m_entries[m_current].name, m_file.errorString()));
            data += n;
            size -= n;
            m_left -= n;
            if (m_left == 0 && !nextEntry())
                return false;
            break;
        }
        }
    }
    return m_stage != Stage::Failed;
}

bool ContainerUnpacker::parseManifest()
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(m_head, &parseError);
    m_head.clear();
    m_head.squeeze();
    if (!doc.isArray())
        return failed(manifestError());
    const QJsonArray items = doc.array();
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            return failed(manifestError());
        const QJsonObject o = item.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue size = o.value(QStringLiteral("size"));
        // Entries such as size 1.5 or a numeric name are skipped and take no bytes of the stream.
        if (!name.isString() || !size.isDouble() || std::trunc(size.toDouble()) != size.toDouble())
            continue;
        // Sizes beyond any real file can only come from a corrupt manifest.
        if (size.toDouble() < 0 || size.toDouble() > 0x1p52)
            return failed(manifestError(QStringLiteral("大小不对 %1").arg(size.toDouble())));
        // A name that would leave the folder fails the whole manifest, unlike a malformed entry,
        // which is only skipped.
        const QString relative = containedName(m_dir, name.toString());
        if (relative.isEmpty())
            return failed(manifestError(QStringLiteral("文件名越界 \"%1\"").arg(name.toString())));
        m_entries.append({relative, qint64(size.toDouble())});
    }
    m_stage = Stage::Files;
    // Set to -1 so the first nextEntry steps to entry 0; with no entries, the stage is Files with
    // nothing due.
    m_current = -1;
    return nextEntry();
}

// Closes the entry that is complete and opens the next one that still needs bytes,
// creating empty files on the way.
bool ContainerUnpacker::nextEntry()
{
    for (;;) {
        if (m_file.isOpen()) {
            m_file.close();
            // A write error still reported when the file closes fails the entry.
            if (m_file.error() != QFileDevice::NoError)
                return failed(QStringLiteral("写入 %1 失败: %2").arg(m_entries[m_current].name, m_file.errorString()));
        }
        ++m_current;
        if (m_current >= m_entries.size())
            return true;
        const Entry& e = m_entries[m_current];
        if (!makeParents(e.name))
            return false;
        m_file.setFileName(m_dir + u'/' + e.name);
        // A name listed twice is reopened and truncated, so the later entry's bytes are what stays
        // on disk.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered, kPrivateFile))
            return failed(QStringLiteral("无法创建 %1: %2").arg(e.name, m_file.errorString()));
        m_left = e.size;
        // Zero-size entries stay as empty files, and the loop moves on to the next entry.
        if (m_left > 0) {
            // One allocation up front instead of one per write; a full disk shows at once.
            // Without the size, so a cut-off file never looks complete.
            if (fallocate(m_file.handle(), FALLOC_FL_KEEP_SIZE, 0, m_left) != 0 && errno == ENOSPC)
                return failed(QStringLiteral("写入 %1 失败: 磁盘空间不足").arg(e.name));
            // A fallocate failure other than ENOSPC is ignored, and writing goes on.
            return true;
        }
    }
}

bool ContainerUnpacker::makeParents(const QString& relative)
{
    QString path = m_dir;
    const QStringList parts = relative.split(u'/');
    // Every component except the last is a directory; for example, "models/enc/w.bin" creates
    // m_dir/models and then m_dir/models/enc.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += u'/' + parts[i];
        const QFileInfo at(path);
        if (at.isDir() && !at.isSymLink())
            continue;
        // A file or symlink where a directory is needed fails rather than being written through.
        if (at.exists() || at.isSymLink() || !QDir().mkdir(path, kPrivateDir))
            return failed(QStringLiteral("无法创建目录 %1").arg(path));
    }
    return true;
}

bool ContainerUnpacker::finish(QString* error)
{
    // A stream that stops in the length or manifest, or with an entry still owed bytes, fails
    // here. For example, ending 10 bytes short reports the current entry's name and 10.
    if (m_stage == Stage::Length || m_stage == Stage::Manifest)
        failed(QStringLiteral("模型包不完整: manifest 缺失"));
    else if (m_stage == Stage::Files && m_current < m_entries.size())
        failed(QStringLiteral("模型包不完整: %1 缺 %2 字节").arg(m_entries[m_current].name).arg(m_left));
    if (m_stage == Stage::Failed) {
        if (error)
            *error = m_error;
        return false;
    }
    // Only this flag stops the destructor from removing the folder.
    m_finished = true;
    return true;
}

void ContainerUnpacker::discard()
{
    m_file.close();
    if (!m_begun)
        return;
    const QFileInfo at(m_dir);
    if (at.isSymLink() || (at.exists() && !at.isDir()))
        QFile::remove(m_dir);
    else
        QDir(m_dir).removeRecursively();
}
