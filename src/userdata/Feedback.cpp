/*
 * Appends feedback records as JSON lines to a private file and uploads lines not yet sent in
 * batches, tracking progress with a stored line counter. Every file and network step runs on one
 * serial queue, so appends, trims and upload passes never overlap; appendJSONL validates and
 * serializes on the caller's thread and queues only the write. An upload pass sends at most
 * kBatchLines lines and, after a 200 reply, advances the counter and queues the next pass until
 * the file is caught up. In local mode the counter is set to the line count instead, so those
 * lines are never sent.
 */
#include "Feedback.h"

#include "core/Log.h"
#include "core/SerialQueue.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cmath>

namespace {

const QString kUploadedLines = QStringLiteral("flywheelUploadedLines");
const QString kUploadSwitch = QStringLiteral("flywheelUpload");

SerialQueue& queue()
{
    // Created once and never destroyed, so the queue outlives every static that might still queue
    // work at exit.
    static SerialQueue* q = new SerialQueue(QStringLiteral("xin.zentel.tavi.feedback"));
    return *q;
}

bool encodable(const QJsonValue& v);

// Surrogates must come as a high one directly followed by a low one; a lone half of either kind
// makes the string fail.
bool encodable(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

bool encodable(const QJsonObject& o)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!encodable(it.key()) || !encodable(it.value()))
            return false;
    }
    return true;
}

bool encodable(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Double:
        // JSON has no NaN or infinity, so one non-finite number anywhere rejects the whole record.
        return std::isfinite(v.toDouble());
    case QJsonValue::String:
        return encodable(v.toString());
    case QJsonValue::Array:
        for (const QJsonValue& e : v.toArray()) {
            if (!encodable(e))
                return false;
        }
        return true;
    case QJsonValue::Object:
        return encodable(v.toObject());
    default:
        // Null, bool and undefined values always pass.
        return true;
    }
}

// The counter as stored; a hand edit may have left it as 200.0 or "200". Anything
// else counts as 0, which at worst sends lines again rather than never.
qint64 uploadedLines(const Defaults& d)
{
    const QVariant v = d.value(kUploadedLines);
    if (!v.isValid())
        return 0;
    bool ok = false;
    qint64 n = 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        n = v.toLongLong();
        ok = true;
        break;
    case QMetaType::Double: {
        const double x = v.toDouble();
        // A double counts only when whole, non-negative and below 9e18: 200.0 reads as 200, while
        // 200.5 or -1.0 fall through to 0.
        ok = std::trunc(x) == x && x >= 0 && x < 9.0e18;
        n = ok ? qint64(x) : 0;
        break;
    }
    case QMetaType::QString:
        // A string such as " 200 " is read after trimming; toLongLong reports failure for anything
        // that is not a plain integer.
        n = v.toString().trimmed().toLongLong(&ok);
        break;
    default:
        break;
    }
    if (!ok) {
        Log::i(QStringLiteral("FLYWHEEL 计数无法读取,从头开始 type=%1").arg(v.typeName()));
        return 0;
    }
    return n;
}

// Lines written in local mode are the user's alone: counted as done, so signing in
// later never sends them.
void keepLocalLines()
{
    QFile f(Feedback::fileURL());
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Non-empty lines are counted exactly as uploadPass counts them, so the stored counter matches
    // the file.
    const qint64 total = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    Platform::get().defaults().setValue(kUploadedLines, QVariant::fromValue<qint64>(total));
    Log::i(QStringLiteral("FLYWHEEL 本机模式,不上传 (行 %1)").arg(total));
}

void uploadPass()
{
    QFile f(Feedback::fileURL());
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QString content = QString::fromUtf8(f.readAll());
    f.close();
    const QStringList lines = content.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qint64 total = lines.size();

    Defaults& d = Platform::get().defaults();
    qint64 done = uploadedLines(d);
    // The file was trimmed or replaced under the counter: start again from its top.
    if (done < 0 || total < done)
        done = 0;
    // Caught up, nothing to send; a counter of 500 over a file trimmed to 300 lines was reset to 0
    // above, so those 300 lines go out again.
    if (done >= total)
        return;
    const qint64 pending = total - done;
    // With 450 lines pending, this pass sends 200 and the passes it queues send 200, then 50.
    const qint64 batchSize = std::min<qint64>(pending, Feedback::kBatchLines);

    QJsonArray events;
    for (qint64 i = done; i < done + batchSize; ++i) {
        QJsonParseError pe{};
        const QJsonDocument doc = QJsonDocument::fromJson(lines[i].toUtf8(), &pe);
        // A line that does not parse as a JSON object is left out but still counted in batchSize,
        // so a successful send moves the counter past it.
        if (pe.error == QJsonParseError::NoError && doc.isObject())
            events.append(doc.object());
    }
    if (events.size() < batchSize)
        Log::i(QStringLiteral("FLYWHEEL 跳过 %1 行无法解析").arg(batchSize - events.size()));
    // Nothing parseable in this batch: no request is sent and the counter stays where it was.
    if (events.isEmpty()) {
        Log::i(QStringLiteral("FLYWHEEL 本批 %1 行都无法解析,不上传 (累计行 %2/%3)").arg(batchSize).arg(done).arg(total));
        return;
    }
    const int status = Backend::flywheelIngest(events);
    // Any status other than 200 leaves the counter unchanged, so the same lines are sent on a
    // later pass.
    if (status != 200)
        return;
    const qint64 counter = done + batchSize;
    d.setValue(kUploadedLines, QVariant::fromValue<qint64>(counter));
    Log::i(QStringLiteral("FLYWHEEL 上传 %1 条 (累计行 %2/%3)").arg(batchSize).arg(counter).arg(total));
    // Lines remain beyond this batch; going through uploadPending again rechecks the switch and
    // local mode before the next pass.
    if (batchSize < pending)
        Feedback::uploadPending();
}

} // namespace

namespace Feedback {

QString fileURL()
{
    // Built on the first call only; later calls return the same path without touching the folders
    // again.
    static const QString path = [] {
        // What the user dictated: owner-only folders and file, repaired when found open.
        const QString support = Platform::get().paths().appSupportDir();
        const QString dir = support + QStringLiteral("/feedback");
        Paths::makePrivateDir(dir); // a failure shows up as a lost record, which is accepted
        Paths::makePrivateDir(support);
        Paths::makePrivateFile(dir + QStringLiteral("/events.jsonl"));
        return dir + QStringLiteral("/events.jsonl");
    }();
    return path;
}

void appendToFile(const QString& path, const QByteArray& line)
{
    QFile f(path);
    // A missing file is first created empty with owner-only permissions, before the size check and
    // the append.
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        f.close();
    }
    // Past kMaxBytes the file keeps only its last kKeepBytes, cut further to start after the first
    // newline so no partial record survives: a 2.1 MB file keeps just under 600 KB of whole lines.
    if (QFileInfo(path).size() > kMaxBytes && f.open(QIODevice::ReadOnly)) {
        const QByteArray all = f.readAll();
        f.close();
        QByteArray tail = all.right(kKeepBytes);
        const qsizetype nl = tail.indexOf('\n');
        if (nl >= 0)
            tail.remove(0, nl + 1);
        // Replace the file in one step: a crash mid-trim must not leave it half written.
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            // QSaveFile writes a new file, so owner-only permissions are set on it explicitly.
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            out.write(tail);
            out.commit();
        }
    }
    // The new line goes on after any trim, so the file can end slightly above kMaxBytes until the
    // next append checks it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(line);
    f.close();
}

QString timestamp()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

void appendJSONL(const QJsonObject& record)
{
    if (!encodable(record))
        return;
    // Compact output keeps the record on one line, which the split on newline in uploadPass relies
    // on.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line += '\n';
    // The lambda captures only the finished bytes, so the caller's record may change or go away
    // once this returns.
    queue().async([line] { appendToFile(fileURL(), line); });
}

void correction(const QString& was, const QString& now, const QString& source)
{
    // An unchanged or emptied text writes nothing.
    if (was == now || now.isEmpty())
        return;
    appendJSONL(QJsonObject{
        {QStringLiteral("ts"), timestamp()},
        {QStringLiteral("outcome"), QStringLiteral("correct")},
        {QStringLiteral("source"), source},
        {QStringLiteral("was"), was},
        {QStringLiteral("now"), now},
    });
}

void uploadPending()
{
    if (Platform::get().defaults().isFalse(kUploadSwitch))
        return;
    // Local mode is judged when the pass is queued; keepLocalLines then counts as done every line
    // present when it runs.
    if (LocalMode::active()) {
        queue().async(keepLocalLines);
        return;
    }
    queue().async(uploadPass);
}

void flush()
{
    // An empty task run synchronously returns only once every task queued before it on the serial
    // queue has finished.
    queue().sync([] {});
}

} // namespace Feedback
