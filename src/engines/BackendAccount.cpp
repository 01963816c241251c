/*
 * Sends the account requests to the service and keeps two identity values in the platform
 * defaults: the token that a login or registration returns, and a per-install device id. Login,
 * SMS sending and registration all go through accountCall. It posts JSON, reads an object back,
 * and returns either nothing on success or a text for the user. fetchCaptcha does a plain GET, and
 * its id and image feed the captchaId and captcha arguments of those calls. Every request blocks
 * on BackendTransport::send, so these run off the main thread.
 */
#include "Backend.h"
#include "BackendTransport.h"

#include "core/Log.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QMutex>
#include <QUuid>

using BackendTransport::Call;

namespace {

// With Token, success means a non-empty string "token", which is saved to the defaults. With Ok,
// success means "ok" is the boolean true.
enum class Success { Token, Ok };

// login, register and send_sms share one shape: one JSON POST, success or an error text.
std::optional<QString> accountCall(const QString& path, const QJsonObject& body, Success success, const QString& fallback)
{
    Call call;
    call.method = "POST";
    call.path = path;
    call.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    call.headers = {{"Content-Type", "application/json"}};
    call.timeoutMs = 60000;
    const BackendTransport::Result r = BackendTransport::send(call);
    if (!r.urlOk) {
        Log::i(QStringLiteral("ACCOUNT %1 bad base URL, not sent").arg(path));
        return QStringLiteral("地址错误");
    }
    QJsonParseError err;
    // The parse error is only read when a body exists, because the || below stops at !r.body
    // first. An HTTP error status whose body is still a JSON object goes on to the refusal branch,
    // so the service's own text can reach the user.
    const QJsonDocument doc = r.body ? QJsonDocument::fromJson(*r.body, &err) : QJsonDocument();
    if (!r.body || err.error != QJsonParseError::NoError || !doc.isObject()) {
        Log::i(QStringLiteral("ACCOUNT %1 no usable answer (code=%2%3)")
                   .arg(path).arg(r.status).arg(r.status ? QString() : QStringLiteral(", ") + r.error));
        return QStringLiteral("网络错误");
    }
    const QJsonObject o = doc.object();
    if (success == Success::Token) {
        const QString token = o.value("token").toString();
        if (o.value("token").isString() && !token.isEmpty()) {
            Platform::get().defaults().setValue(QStringLiteral("token"), token);
            return std::nullopt;
        }
    } else if (o.value("ok").isBool() && o.value("ok").toBool()) {
        return std::nullopt;
    }
    // The refusal text prefers "detail", then "error", then the caller's fallback. For example,
    // {"error":"taken"} gives "taken", while {"detail":5} gives the fallback.
    QString text = fallback;
    if (o.value("detail").isString())
        text = o.value("detail").toString();
    else if (o.value("error").isString())
        text = o.value("error").toString();
    Log::i(QStringLiteral("ACCOUNT %1 refused (code=%2): %3").arg(path).arg(r.status).arg(text));
    return text;
}

} // namespace

std::optional<Backend::Captcha> Backend::fetchCaptcha()
{
    Call call;
    call.path = QStringLiteral("/api/captcha");
    call.timeoutMs = 60000;
    const BackendTransport::Result r = BackendTransport::send(call);
    // A missing body, or one that is not an object, gives an empty object, so both checks below
    // fail and nothing is returned.
    const QJsonObject o = r.body ? QJsonDocument::fromJson(*r.body).object() : QJsonObject();
    if (!o.value("id").isString() || !o.value("image").isString()) {
        Log::i(QStringLiteral("ACCOUNT captcha unavailable (code=%1)").arg(r.status));
        return std::nullopt;
    }
    return Captcha{o.value("id").toString(), o.value("image").toString()};
}

std::optional<QString> Backend::login(const QString& username, const QString& password,
                                      const QString& captchaId, const QString& captcha)
{
    return accountCall(QStringLiteral("/api/login"),
                       {{"username", username}, {"password", password}, {"captcha_id", captchaId},
                        {"captcha", captcha}, {"device", deviceId()}},
                       Success::Token, QStringLiteral("登录失败"));
}

std::optional<QString> Backend::sendSms(const QString& phone, const QString& captchaId, const QString& captcha)
{
    return accountCall(QStringLiteral("/api/send_sms"),
                       {{"phone", phone}, {"captcha_id", captchaId}, {"captcha", captcha}},
                       Success::Ok, QStringLiteral("发送失败"));
}

std::optional<QString> Backend::registerAccount(const QString& username, const QString& password,
                                                const QString& phone, const QString& smsCode)
{
    return accountCall(QStringLiteral("/api/register"),
                       {{"username", username}, {"password", password}, {"phone", phone},
                        {"sms_code", smsCode}, {"device", deviceId()}},
                       Success::Token, QStringLiteral("注册失败"));
}

void Backend::logout()
{
    Defaults& d = Platform::get().defaults();
    d.setValue(QStringLiteral("token"), QString(""));
    d.remove(QStringLiteral("username"));
}

QString Backend::deviceId()
{
    // Two first uses at once must not hand out two identities.
    static QMutex mutex;
    // The lock spans both the read and the write, so a second first caller waits and then finds
    // the id just stored.
    QMutexLocker lock(&mutex);
    Defaults& d = Platform::get().defaults();
    const QString stored = d.string(QStringLiteral("deviceId"));
    if (!stored.isEmpty())
        return stored;
    // This is a fresh random UUID, upper-case and without braces, returned by every later call;
    // logout leaves it in place.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    d.setValue(QStringLiteral("deviceId"), id);
    return id;
}
