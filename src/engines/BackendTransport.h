#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// One blocking HTTP exchange for Backend, run on the calling thread with that thread's
// own network manager and a local event loop. Proxies are never used.
namespace BackendTransport {

struct Call {
    QByteArray method = "GET";
    QString path;                               // appended to the base URL
    std::optional<QByteArray> body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int timeoutMs = 60000;                      // longest silence on the wire
};

struct Result {
    bool urlOk = true;                // false: the base URL gives no usable URL; nothing was sent
    std::optional<QByteArray> body;   // present whenever an HTTP answer arrived
    int status = 0;                   // 0: no HTTP answer
    QString error;                    // why no answer arrived
};

// Answers larger than this are dropped as if none had arrived.
constexpr qint64 kMaxAnswerBytes = 32LL * 1024 * 1024;

Result send(const Call& call);
// The "X-Token" header value; empty (but present) when signed out.
QByteArray tokenHeader();

} // namespace BackendTransport
