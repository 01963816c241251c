#pragma once
#include <QString>

// Unpacks a tar archive (any compression libarchive knows) into a folder. Only plain
// files and folders are taken, each under the target: an absolute path, a "..", or a
// link of any kind fails the whole archive, as does a truncated or damaged one.
// Blocks on the disk: call it off the main thread.
class ArchiveUnpacker {
public:
    // `target` must exist and be empty; on failure it may hold part of the archive
    // (the caller throws it away). False with the reason in `why`.
    static bool unpack(const QString& archive, const QString& target, QString* why);
    // Whether `name` (an entry's path) stays inside the folder it is unpacked into.
    static bool safeEntryPath(const QString& name);
};
