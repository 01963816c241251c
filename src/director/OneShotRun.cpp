/*
 * Runs short helper scripts to completion and parses their JSON output. runBlocking waits with a
 * deadline and caps captured output; run does that on a background thread and hands the result
 * back on the main thread only if the guard object still exists; jsonObjects reads the output as
 * an array of objects.
 */
#include "OneShotRun.h"

#include "EngineEnvironment.h"
#include "ProcessGroup.h"
#include "core/Dispatch.h"
#include "core/Log.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>

namespace OneShotRun {

Result runBlocking(const QString& program, const QStringList& args, int timeoutMs)
{
    Result r;
    QProcess p;
    p.setProcessEnvironment(EngineEnvironment::childEnvironment());
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    ProcessGroup::ownGroup(p);
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) {
        // args.value(1) is the script path when the call comes from run, whose arguments start
        // with python3 and the script.
        Log::i(QStringLiteral("DIRECTOR 脚本启动失败 %1: %2").arg(args.value(1), p.errorString()));
        return r;
    }
    QElapsedTimer clock;
    clock.start();
    while (p.state() != QProcess::NotRunning) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            Log::i(QStringLiteral("DIRECTOR 脚本超时 %1 ms,已结束: %2").arg(timeoutMs).arg(args.value(1)));
            ProcessGroup::killGroup(p.processId());
            p.waitForFinished(2000);
            return r;
        }
        // Waiting at most 200 ms at a time lets the loop check the deadline even when the script
        // prints nothing; output past kMaxOutput is read and discarded so the pipe never fills.
        p.waitForReadyRead(int(qMin<qint64>(left, 200)));
        const QByteArray chunk = p.readAllStandardOutput();
        if (r.out.size() < kMaxOutput)
            r.out.append(chunk.left(kMaxOutput - r.out.size()));
    }
    const QByteArray rest = p.readAllStandardOutput();
    if (r.out.size() < kMaxOutput)
        r.out.append(rest.left(kMaxOutput - r.out.size()));
    // A timeout or failed start leaves ok false; a normal exit counts as ok whatever its exit
    // code.
    r.ok = p.exitStatus() == QProcess::NormalExit;
    return r;
}

void run(const QString& deployDir, const QString& script, const QStringList& args, int timeoutMs, QObject* guard,
         std::function<void(Result)> done)
{
    QPointer<QObject> alive(guard);
    const QStringList full = QStringList{QStringLiteral("python3"), deployDir + QLatin1Char('/') + script} + args;
    onBackground([full, timeoutMs, alive, done = std::move(done)] {
        Result r = runBlocking(QStringLiteral("/usr/bin/env"), full, timeoutMs);
        onMain([alive, done, r = std::move(r)] {
            if (alive)
                done(r);
        });
    });
}

QList<QJsonObject> jsonObjects(const Result& r)
{
    if (!r.ok)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out);
    if (!doc.isArray())
        return {};
    QList<QJsonObject> out;
    // A single non-object element rejects the whole array.
    for (const QJsonValue& v : doc.array()) {
        if (!v.isObject())
            return {};
        out.append(v.toObject());
    }
    return out;
}
} // namespace OneShotRun
