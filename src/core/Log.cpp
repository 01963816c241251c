#include "Log.h"
#include "SerialQueue.h"

#include "platform/Platform.h"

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
} // namespace

QString Log::fileURL()
{
    const QString path = logPath();
    QDir().mkpath(QFileInfo(path).absolutePath()); // a failure shows up later as a failed append, which is ignored
    return path;
}

void Log::appendToFile(const QString& path, const QByteArray& line)
{
    QFile f(path);
    if (!f.exists()) {
        if (!f.open(QIODevice::WriteOnly))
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
    Platform::get().systemLog().write(QStringLiteral("TAVI ") + message);
    queue().async([path = logPath(), line] {
        static bool folderMade = false;
        if (!folderMade)
            folderMade = QDir().mkpath(QFileInfo(path).absolutePath());
        appendToFile(path, line);
    });
}

void Log::flush()
{
    queue().sync([] {});
}
