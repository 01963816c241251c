#pragma once
#include "AuthError.h"
#include "BackendError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Client of the service's HTTP API. Every call blocks its thread until the answer (or the
// time-out) and must be made from a background thread; results travel back by onMain.
// Failures are values (empty list, nothing, 0, an error text); only transcribe and
// polish throw.
namespace Backend {

struct Response {
    std::optional<QByteArray> body; // present whenever an HTTP answer arrived
    int status = 0;                 // 0: no HTTP answer
};

struct Captcha {
    QString id;
    QString imageB64;
};

using Pair = QPair<QString, QString>; // (wrong, right)

// One POST of body to baseURL + path with Content-Type and X-Token, 60 s time-out.
Response postOnce(const QString& path, const QByteArray& body, const QString& contentType);
// postOnce up to three times while the answer is 0, 408 or 5xx, pausing 0.4 s then 1.2 s.
Response post(const QString& path, const QByteArray& body, const QString& contentType);
// The service's error text in a response body.
std::optional<QString> detail(const QByteArray& data);

// Throw AuthError on 401 and BackendError on 402.
QString transcribe(const QByteArray& audio);
QString polish(const QString& text);

std::optional<Captcha> fetchCaptcha();
// Nothing on success, else the text to show. login and registerAccount store "token".
std::optional<QString> login(const QString& username, const QString& password,
                             const QString& captchaId, const QString& captcha);
std::optional<QString> sendSms(const QString& phone, const QString& captchaId, const QString& captcha);
std::optional<QString> registerAccount(const QString& username, const QString& password,
                                       const QString& phone, const QString& smsCode);
void logout();
QString deviceId();

// method is "GET" or "POST"; body is sent as JSON when given. The lists are the
// service's complete lists after the operation; empty on any failure.
QStringList vocabReq(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body = {});
// As vocabReq, but nothing (instead of an empty list) when the service gave no successful
// answer with a "words" list, so an emptied vocabulary is told from a failure.
std::optional<QStringList> vocabTry(const QString& path, const QByteArray& method,
                                    const std::optional<QJsonObject>& body = {});
void refreshVocabCacheAsync();
// Empties the vocabulary and correction caches (the account changed); lists still on their
// way for the previous account are not kept.
void clearCaches();
QStringList personalTerms();
QList<Pair> correctionPairs();
QList<Pair> globalCorrectionsFetch();
QString applyCorrections(const QString& text);
QStringList quickReplyReq(const QString& path, const QByteArray& method, const std::optional<QJsonObject>& body = {});
// As quickReplyReq, but nothing (instead of an empty list) when the service gave no
// successful answer with an "items" list, so an empty account is told from a failure.
std::optional<QStringList> quickReplyTry(const QString& path, const QByteArray& method,
                                         const std::optional<QJsonObject>& body = {});

// HTTP status of the upload, or 0 when nothing was sent.
int flywheelIngest(const QJsonArray& events);

} // namespace Backend
