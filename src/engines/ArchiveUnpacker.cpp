/*
 * Extracts a tar stream into a folder with libarchive, one header at a time, and stops at the
 * first entry or read error it cannot accept. Each entry's name is checked with safeEntryPath and
 * its type is inspected before anything is written. Folders are created, regular files are written
 * block by block, and every other type ends the unpack. ReaderDeleter frees the reader on every
 * return path, and reasons go through setWhy, so callers may pass a null `why`.
 */
#include "ArchiveUnpacker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {
// Block size given to libarchive when it opens the file.
constexpr size_t kBlockBytes = 64 * 1024;

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

QString archiveError(archive* a)
{
    const char* e = archive_error_string(a);
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("未知错误");
}

void setWhy(QString* why, const QString& text)
{
    if (why)
        *why = text;
}
} // namespace

bool ArchiveUnpacker::safeEntryPath(const QString& name)
{
    // Empty names, absolute names and names containing NUL are refused before the name is split.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)))
        return false;
    // Empty segments from doubled slashes are skipped, so "a//b" passes while "a/../b" fails on
    // its ".." segment.
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool ArchiveUnpacker::unpack(const QString& archivePath, const QString& target, QString* why)
{
    std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    // Filters accept any compression libarchive supports, but the only formats enabled are tar and
    // GNU tar.
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), kBlockBytes) != ARCHIVE_OK) {
        setWhy(why, QStringLiteral("压缩包损坏或不完整: ") + archiveError(a.get()));
        return false;
    }
    const QDir root(target);
    int entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // A warning still lets the entry through; any other result below OK ends the unpack.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            setWhy(why, QStringLiteral("压缩包损坏或不完整: ") + archiveError(a.get()));
            return false;
        }
        const char* rawName = archive_entry_pathname(entry);
        // A null pathname becomes an empty string, which safeEntryPath refuses.
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        if (!safeEntryPath(name)) {
            setWhy(why, QStringLiteral("压缩包里有越出目标目录的路径: ") + name);
            return false;
        }
        // Hard and symbolic links are refused whatever they point at.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            setWhy(why, QStringLiteral("压缩包里有链接,拒绝解压: ") + name);
            return false;
        }
        const QString path = root.filePath(name);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(path)) {
                setWhy(why, QStringLiteral("无法创建目录 ") + path);
                return false;
            }
            continue;
        }
        if (type != AE_IFREG) {
            setWhy(why, QStringLiteral("压缩包里有不是普通文件的条目: ") + name);
            return false;
        }
        // Parent folders are created as needed, because a file's folder may come later in the
        // archive or not be listed at all.
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            setWhy(why, QStringLiteral("无法创建目录 ") + QFileInfo(path).absolutePath());
            return false;
        }
        QFile out(path);
        // NewOnly: an entry listed twice, or a path that turned out to be taken, is refused.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            setWhy(why, QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + out.errorString());
            return false;
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int rr = archive_read_data_block(a.get(), &block, &size, &offset);
            if (rr == ARCHIVE_EOF)
                break;
            if (rr != ARCHIVE_OK && rr != ARCHIVE_WARN) {
                setWhy(why, QStringLiteral("压缩包损坏或不完整: ") + archiveError(a.get()));
                return false;
            }
            // Blocks of a sparse entry can leave gaps; seeking to the block's offset leaves the
            // gap unwritten. The seek is skipped when the position already matches.
            if (offset != out.pos() && !out.seek(offset)) {
                setWhy(why, QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + out.errorString());
                return false;
            }
            if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size)) {
                setWhy(why, QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + out.errorString());
                return false;
            }
        }
        if (!out.flush()) {
            setWhy(why, QStringLiteral("无法写入 ") + path + QStringLiteral(": ") + out.errorString());
            return false;
        }
        // Only regular files are counted, so an archive holding only folders is reported as having
        // no files.
        ++entries;
    }
    if (entries == 0) {
        setWhy(why, QStringLiteral("压缩包里没有文件"));
        return false;
    }
    return true;
}
