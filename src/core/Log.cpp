#include "Log.h"
#include "SerialQueue.h"

#include "platform/Platform.h"
#include "platform/PlatformNote.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
SerialQueue& queue()
{
    static SerialQueue* q = new SerialQueue(QStringLiteral("xin.zentel.tavi.log"));
    return *q;
}

// Worked out on the caller's thread: the queue never touches the platform, which a test
// may replace while a line is still on its way.
QString logPath()
{
    static const QString path = Platform::get().paths().logsDir() + "/TaviMac.log";
    return path;
}

// What the application did and said is the user's business only: an owner-only folder
// and file, repaired when an older version left them open.
bool makePrivate(const QString& path)
{
    const bool made = Paths::makePrivateDir(QFileInfo(path).absolutePath());
    Paths::makePrivateFile(path);
    return made;
}

// What the platform layer has to say goes to the same log.
[[maybe_unused]] const bool g_hearsPlatform = (PlatformNote::setSink([](const QString& line) { Log::i(line); }), true);
} // namespace

QString Log::fileURL()
{
    const QString path = logPath();
    makePrivate(path); // a failure shows up later as a failed append, which is ignored
    return path;
}

void Log::appendToFile(const QString& path, const QByteArray& line)
{
    QFile f(path);
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return;
        f.close();
    }
    const QFileInfo info(path);
    if (info.size() > kMaxBytes) {
        if (!f.open(QIODevice::ReadOnly))
            return;
        const QByteArray all = f.readAll();
        f.close();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        f.write(all.right(kKeepBytes));
        f.close();
    }
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(line);
    f.close();
}

void Log::i(const QString& message)
{
    const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("MM-dd HH:mm:ss.zzz")) + ' ' + message + '\n').toUtf8();
    // Lines that name the app themselves are not prefixed twice.
    const QString tag = QStringLiteral("TAVI ");
    Platform::get().systemLog().write(message.startsWith(tag) ? message : tag + message);
    queue().async([path = logPath(), line] {
        static bool folderMade = false;
        if (!folderMade)
            folderMade = makePrivate(path);
        appendToFile(path, line);
    });
}

void Log::flush()
{
    queue().sync([] {});
}
