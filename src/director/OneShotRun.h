#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

// A short script run off the main thread: standard input is /dev/null, standard error
// is discarded, output is capped, and after `timeoutMs` the run's process group is
// killed. The result comes back on the main thread, and only while `guard` lives.
namespace OneShotRun {
constexpr qsizetype kMaxOutput = 8 * 1024 * 1024;
struct Result {
    bool ok = false;  // started and exited within the limit
    QByteArray out;
};
// `script` and `args` run as "/usr/bin/env python3 <deployDir>/<script> args…".
void run(const QString& deployDir, const QString& script, const QStringList& args, int timeoutMs,
         QObject* guard, std::function<void(Result)> done);
// The blocking step itself, for background threads and tests.
Result runBlocking(const QString& program, const QStringList& args, int timeoutMs);
// The output as an array of JSON objects; empty when it is not one.
QList<QJsonObject> jsonObjects(const Result& r);
} // namespace OneShotRun
