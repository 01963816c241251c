/*
 * Stands in for the account service in window tests. install builds an AccountService whose four
 * callbacks all share one ScriptedAccountService through a shared_ptr. Each callback records its
 * arguments under the mutex and takes its answer from the front of a queue for that call. An empty
 * queue gives the default: a generated PNG captcha for fetchCaptcha, or an empty answer for the
 * other three, which for login and registration also stores issuedToken under "token" in the
 * platform defaults. Tests read the records through the locking getters, and can set a Held gate's
 * on flag before a call and open it later to free the threads parked in pass.
 */
#pragma once
// The account service calls of the windows, scripted: answers in order, calls recorded,
// any call can be held until the test lets it go. Calls arrive on background threads.
#include "platform/Platform.h"
#include "ui/AccountService.h"

#include <QBuffer>
#include <QImage>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>

#include <atomic>
#include <memory>

class ScriptedAccountService {
public:
    // A gate a callback stops at while on is true; a test sets on itself. waiting counts the calls
    // that reached the gate, so a test can poll it to know a call is parked before it acts.
    struct Held {
        QSemaphore gate;
        std::atomic<int> waiting{0};
        std::atomic<bool> on{false};
        void pass()
        {
            if (!on)
                return;
            // Counted before blocking, so once waiting reaches n, n calls are at or inside
            // acquire.
            ++waiting;
            gate.acquire();
        }
        // Lets every held call (and every later one) go.
        void open()
        {
            // Clearing on first makes later calls return at once; the 1000 permits are for calls
            // already blocked, each taking one.
            on = false;
            gate.release(1000);
        }
    };

    QMutex mutex;
    QList<std::optional<QString>> captchaImages; // per call; nothing: no captcha
    QList<std::optional<QString>> loginAnswers;  // nothing: success
    QList<std::optional<QString>> smsAnswers;
    QList<std::optional<QString>> registerAnswers;
    QList<QStringList> loginCalls, smsCalls, registerCalls;
    int captchaCalls = 0;
    QString issuedToken = QStringLiteral("tok-new");
    Held holdCaptcha, holdLogin, holdRegister;

    // A 100×30 solid-colour image saved as PNG and then base64, the captcha picture used whenever
    // captchaImages is empty.
    static QString goodPicture()
    {
        QImage image(100, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QString::fromLatin1(bytes.toBase64());
    }

    int captchas()
    {
        QMutexLocker l(&mutex);
        return captchaCalls;
    }
    QList<QStringList> logins()
    {
        QMutexLocker l(&mutex);
        return loginCalls;
    }
    QList<QStringList> smses()
    {
        QMutexLocker l(&mutex);
        return smsCalls;
    }
    QList<QStringList> registrations()
    {
        QMutexLocker l(&mutex);
        return registerCalls;
    }

    // Installs it as the windows' service; the returned object must outlive every call.
    static std::shared_ptr<ScriptedAccountService> install()
    {
        auto s = std::make_shared<ScriptedAccountService>();
        AccountService svc;
        svc.fetchCaptcha = [s]() -> std::optional<Backend::Captcha> {
            // pass runs before the lock is taken, so a held call doesn't block the getters or the
            // other callbacks.
            s->holdCaptcha.pass();
            QMutexLocker l(&s->mutex);
            // Counted before the script is read, so the n-th call's id is cap-n even when it
            // returns no captcha: the first call gives cap-1, the third cap-3.
            const int n = ++s->captchaCalls;
            const std::optional<QString> image = s->captchaImages.isEmpty() ? goodPicture() : s->captchaImages.takeFirst();
            if (!image)
                return std::nullopt;
            return Backend::Captcha{QStringLiteral("cap-%1").arg(n), *image};
        };
        svc.login = [s](const QString& u, const QString& p, const QString& id, const QString& c) -> std::optional<QString> {
            s->holdLogin.pass();
            QMutexLocker l(&s->mutex);
            s->loginCalls.append({u, p, id, c});
            const std::optional<QString> answer = s->loginAnswers.isEmpty() ? std::nullopt : s->loginAnswers.takeFirst();
            if (!answer)
                Platform::get().defaults().setValue(QStringLiteral("token"), s->issuedToken);
            return answer;
        };
        // sendSms has no hold gate; it only records and answers.
        svc.sendSms = [s](const QString& phone, const QString& id, const QString& c) -> std::optional<QString> {
            QMutexLocker l(&s->mutex);
            s->smsCalls.append({phone, id, c});
            return s->smsAnswers.isEmpty() ? std::nullopt : s->smsAnswers.takeFirst();
        };
        svc.registerAccount = [s](const QString& u, const QString& p, const QString& phone, const QString& code) -> std::optional<QString> {
            s->holdRegister.pass();
            QMutexLocker l(&s->mutex);
            s->registerCalls.append({u, p, phone, code});
            const std::optional<QString> answer = s->registerAnswers.isEmpty() ? std::nullopt : s->registerAnswers.takeFirst();
            if (!answer)
                Platform::get().defaults().setValue(QStringLiteral("token"), s->issuedToken);
            return answer;
        };
        AccountService::replace(std::move(svc));
        return s;
    }
};
