#pragma once
#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The local log of dictation outcomes and corrections ("events.jsonl", one JSON object
// per line) and its upload in batches. File and network work run on one serial queue,
// so callers on the main thread never wait for either.
namespace Feedback {

constexpr qint64 kMaxBytes = 2000000;
constexpr qint64 kKeepBytes = 600000;
constexpr int kBatchLines = 200;

// application support/feedback/events.jsonl; the folder is created on first use.
QString fileURL();
// Serializes here, appends on the queue. Records that cannot be encoded (non-finite
// numbers, broken UTF-16) are dropped.
void appendJSONL(const QJsonObject& record);
// An "outcome": "correct" record, unless the texts are equal or `now` is empty.
void correction(const QString& was, const QString& now, const QString& source);
// Queues one upload pass unless "flywheelUpload" is stored as false.
void uploadPending();
// Waits until everything queued so far has run (tests, exit).
void flush();

// The queue's append step on its own: applies the size rule, then appends the line.
void appendToFile(const QString& path, const QByteArray& line);
// ISO 8601 in UTC to the second.
QString timestamp();

} // namespace Feedback
