#pragma once
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Writes a model container into a folder as its bytes arrive, so a package of several GB
// never sits in memory. The container: manifest length M (u32 big-endian), M bytes of
// manifest (JSON array of objects with "name" and "size"), then the files' bytes in
// manifest order. Entries without a string "name" and an integer "size" are skipped.
// The folder is private (0700, files 0600) and is removed whole on any failure.
class ContainerUnpacker {
public:
    // Manifests beyond this are corrupt, not big.
    static constexpr quint32 kMaxManifestBytes = 16u << 20;

    explicit ContainerUnpacker(QString dir);
    ~ContainerUnpacker();
    ContainerUnpacker(const ContainerUnpacker&) = delete;
    ContainerUnpacker& operator=(const ContainerUnpacker&) = delete;

    // Replaces whatever is at the folder with an empty private one.
    bool begin(QString* error);
    // Takes the next bytes of the container; false once anything went wrong (see error()).
    bool feed(const char* data, qint64 size);
    // True when the whole container arrived and every file is on disk.
    bool finish(QString* error);
    // Removes the folder and everything in it; also done on destruction unless finish()
    // succeeded, so no partial or unauthenticated plaintext outlives a failure.
    void discard();

    QString error() const { return m_error; }

private:
    struct Entry {
        QString name;
        qint64 size = 0;
    };
    enum class Stage { Length, Manifest, Files, Failed };

    bool failed(const QString& text);
    bool parseManifest();
    bool nextEntry();
    bool makeParents(const QString& relative);

    QString m_dir;
    bool m_begun = false;
    bool m_finished = false;
    Stage m_stage = Stage::Length;
    QByteArray m_head; // the length bytes, then the manifest
    quint32 m_manifestBytes = 0;
    QList<Entry> m_entries;
    qsizetype m_current = 0;
    qint64 m_left = 0; // bytes still due for the open entry
    QFile m_file;
    QString m_error;
};
