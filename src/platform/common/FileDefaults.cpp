/*
 * Keeps a flat map of settings in memory and persists it as indented JSON in one file. The
 * constructor loads the file; an unreadable file is moved aside, and if that fails the store
 * becomes read-only. value, setValue, remove and keys work on the map under m_mutex, and every
 * change marks the map dirty and schedules a write. Writes run as sync() on a low-priority thread
 * through a QObject moved onto it, with at most one queued at a time. sync() takes a snapshot and
 * saves it atomically through QSaveFile with owner-only access, and the destructor stops the
 * thread and saves whatever is still dirty.
 */
#include "FileDefaults.h"
#include "TypedJsonReader.h"
#include "../Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <cmath>
#include <optional>

namespace {

// Example: the string a"b becomes ["a\"b"] in compact form, and mid() strips the first and last
// byte, leaving "a\"b" with its quotes.
void writeString(QByteArray& out, const QString& s)
{
    // QJsonDocument escapes correctly; wrap in an array and strip the brackets.
    const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    out += a.mid(1, a.size() - 2);
}

// A forward declaration is needed because writeMap and writeValue call each other.
void writeValue(QByteArray& out, const QVariant& v, int indent);

// Each nesting level adds two spaces of indentation.
void newline(QByteArray& out, int indent)
{
    out += '\n';
    out += QByteArray(indent * 2, ' ');
}

// Keys come out in QVariantMap's sorted order, so unchanged settings produce the same bytes every
// time.
void writeMap(QByteArray& out, const QVariantMap& m, int indent)
{
    if (m.isEmpty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        newline(out, indent + 1);
        writeString(out, it.key());
        out += ": ";
        writeValue(out, it.value(), indent + 1);
    }
    newline(out, indent);
    out += '}';
}

void writeValue(QByteArray& out, const QVariant& v, int indent)
{
    // Signed kinds, and UInt, fit in long long. Unsigned 64-bit kinds go through toULongLong so
    // that values above the signed maximum are not wrapped.
    switch (v.typeId()) {
    case QMetaType::Bool:
        out += v.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        out += QByteArray::number(v.toLongLong());
        return;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        out += QByteArray::number(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // JSON has no NaN or infinity, so these are written as null. fromJson drops null keys, so
        // such a setting disappears on reload.
        if (!std::isfinite(d)) {
            out += "null";
            return;
        }
        // Seventeen significant digits are enough to read back the same double. Example: 3.0
        // formats as "3" and becomes "3.0", while 1e+20 already contains 'e' and is left as it is.
        QByteArray n = QByteArray::number(d, 'g', 17);
        // Keep the value a double when read back: a bare "3" would come back an integer.
        if (!n.contains('.') && !n.contains('e') && !n.contains('n') && !n.contains('i'))
            n += ".0";
        out += n;
        return;
    }
    case QMetaType::QString:
        writeString(out, v.toString());
        return;
    // Byte arrays are written as an object whose single "$data" key holds the Base64 text.
    case QMetaType::QByteArray:
        out += "{\"$data\": ";
        writeString(out, QString::fromLatin1(v.toByteArray().toBase64()));
        out += '}';
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList l = v.toList();
        if (l.isEmpty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (int i = 0; i < l.size(); ++i) {
            if (i)
                out += ',';
            newline(out, indent + 1);
            writeValue(out, l[i], indent + 1);
        }
        newline(out, indent);
        out += ']';
        return;
    }
    case QMetaType::QVariantMap:
        writeMap(out, v.toMap(), indent);
        return;
    // The hash is copied into a map so its keys are written in sorted order, just like a map's.
    case QMetaType::QVariantHash: {
        QVariantMap m;
        const QVariantHash h = v.toHash();
        for (auto it = h.cbegin(); it != h.cend(); ++it)
            m.insert(it.key(), it.value());
        writeMap(out, m, indent);
        return;
    }
    // Any other type is written as its string form when Qt can convert it, and as null otherwise.
    default:
        if (v.canConvert<QString>())
            writeString(out, v.toString());
        else
            out += "null";
    }
}

} // namespace

QByteArray FileDefaults::toJson(const QVariantMap& map)
{
    QByteArray out;
    writeMap(out, map, 0);
    out += '\n';
    return out;
}

std::optional<QVariantMap> FileDefaults::fromJson(const QByteArray& json, QString* error)
{
    // Anything other than an object at the top level is rejected, with the reason placed in
    // *error.
    const std::optional<QVariant> v = TypedJsonReader::parse(json, error);
    if (!v)
        return std::nullopt;
    if (v->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    QVariantMap m = v->toMap();
    // A null says nothing; treat the key as absent.
    for (auto it = m.begin(); it != m.end();)
        it = it.value().isValid() ? std::next(it) : m.erase(it);
    return m;
}

// The write context is moved to m_writer before that thread ever runs; scheduleWrite starts the
// thread lazily. load() runs here, so m_readOnly and m_loadProblem are settled before any use.
FileDefaults::FileDefaults(const QString& path)
    : m_path(path)
    , m_writeContext(std::make_unique<QObject>())
{
    m_writer.setObjectName(QStringLiteral("xin.zentel.tavi.defaults"));
    m_writeContext->moveToThread(&m_writer);
    load();
}

FileDefaults::~FileDefaults()
{
    // Stopping the thread first may leave a queued sync unrun. The sync below, on this thread,
    // then writes whatever is still dirty.
    if (m_writer.isRunning()) {
        m_writer.quit();
        m_writer.wait();
    }
    // What was set after the last write.
    sync();
}

void FileDefaults::load()
{
    QFile f(m_path);
    // A missing file leaves the map empty and records no problem.
    if (!f.exists())
        return;
    // It holds the login token: an older version left it readable by everyone.
    Paths::makePrivateDir(QFileInfo(m_path).absolutePath());
    Paths::makePrivateFile(m_path);
    QString why;
    if (!f.open(QIODevice::ReadOnly)) {
        why = f.errorString();
    } else {
        const QByteArray data = f.readAll();
        f.close();
        // An empty or whitespace-only file counts as no settings, not as a broken file.
        if (data.trimmed().isEmpty())
            return;
        if (auto m = fromJson(data, &why)) {
            m_values = *m;
            return;
        }
    }
    // The timestamp runs to the second, so earlier broken copies are normally kept rather than
    // replaced.
    const QString aside = m_path + ".broken-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    if (QFile::rename(m_path, aside)) {
        Paths::makePrivateFile(aside);
        m_loadProblem = QString("defaults.json unreadable (%1); kept aside as %2, starting with empty defaults").arg(why, aside);
    } else {
        // Could not move it: never write over what the user has.
        m_readOnly = true;
        m_loadProblem = QString("defaults.json unreadable (%1) and could not be moved aside; settings will not be saved").arg(why);
    }
}

QVariant FileDefaults::value(const QString& key) const
{
    QMutexLocker l(&m_mutex);
    return m_values.value(key);
}

void FileDefaults::setValue(const QString& key, const QVariant& value)
{
    // An invalid QVariant means removal, matching how fromJson treats null.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        QMutexLocker l(&m_mutex);
        m_values.insert(key, value);
        m_dirty = true;
    }
    scheduleWrite();
}

void FileDefaults::remove(const QString& key)
{
    {
        QMutexLocker l(&m_mutex);
        // Removing a key that is absent changes nothing and schedules no write.
        if (!m_values.remove(key))
            return;
        m_dirty = true;
    }
    scheduleWrite();
}

QStringList FileDefaults::keys() const
{
    QMutexLocker l(&m_mutex);
    return m_values.keys();
}

void FileDefaults::scheduleWrite()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to deliver the queued call, so the write
    // happens at once on the caller's thread.
    if (!app) {
        sync();
        return;
    }
    {
        QMutexLocker l(&m_mutex);
        // A burst of changes collapses into one queued sync. sync() clears this flag before taking
        // its snapshot, so a change made after that point schedules another write.
        if (m_writeScheduled)
            return;
        m_writeScheduled = true;
    }
    if (!m_writer.isRunning())
        m_writer.start(QThread::LowPriority);
    // The lambda runs on m_writer because m_writeContext lives on that thread.
    QMetaObject::invokeMethod(m_writeContext.get(), [this] { sync(); }, Qt::QueuedConnection);
}

void FileDefaults::sync()
{
    // m_writeMutex serialises the writer thread with direct callers, so two QSaveFiles never work
    // on the same path at once.
    QMutexLocker w(&m_writeMutex);
    QVariantMap snapshot;
    {
        QMutexLocker l(&m_mutex);
        m_writeScheduled = false;
        // In read-only mode m_dirty is left set and nothing is written.
        if (!m_dirty || m_readOnly)
            return;
        m_dirty = false;
        snapshot = m_values;
    }
    // The folder is recreated and made private before every write.
    Paths::makePrivateDir(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    // The temporary file takes an existing file's mode; the rename then brings in 0600.
    const bool opened = f.open(QIODevice::WriteOnly);
    if (opened)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // On any failure the map is marked dirty again, so the next scheduled write retries the whole
    // map. Nothing schedules a retry by itself.
    if (!opened || f.write(toJson(snapshot)) < 0 || !f.commit()) {
        qWarning("TaviMac: cannot write %s: %s", qPrintable(m_path), qPrintable(f.errorString()));
        QMutexLocker l(&m_mutex);
        m_dirty = true;
    }
}
