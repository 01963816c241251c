#pragma once
#include "engines/Backend.h"

#include <QString>
#include <functional>
#include <optional>

// The service calls the sign-in and registration windows make. Each blocks its thread, so
// the windows run them off the main thread. Backend's by default; tests put in their own.
struct AccountService {
    std::function<std::optional<Backend::Captcha>()> fetchCaptcha;
    // Nothing on success (the token is then stored), else the text to show.
    std::function<std::optional<QString>(const QString& user, const QString& password,
                                         const QString& captchaId, const QString& captcha)> login;
    std::function<std::optional<QString>(const QString& phone, const QString& captchaId,
                                         const QString& captcha)> sendSms;
    std::function<std::optional<QString>(const QString& user, const QString& password,
                                         const QString& phone, const QString& smsCode)> registerAccount;

    static AccountService backend();
    // Main thread only; the windows copy what they need before leaving it.
    static const AccountService& current();
    static void replace(AccountService service);
};
