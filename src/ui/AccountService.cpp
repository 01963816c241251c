#include "AccountService.h"

namespace {
AccountService& installed()
{
    static AccountService service = AccountService::backend();
    return service;
}
} // namespace

AccountService AccountService::backend()
{
    AccountService s;
    s.fetchCaptcha = [] { return Backend::fetchCaptcha(); };
    s.login = [](const QString& u, const QString& p, const QString& id, const QString& c) { return Backend::login(u, p, id, c); };
    s.sendSms = [](const QString& phone, const QString& id, const QString& c) { return Backend::sendSms(phone, id, c); };
    s.registerAccount = [](const QString& u, const QString& p, const QString& phone, const QString& code) {
        return Backend::registerAccount(u, p, phone, code);
    };
    return s;
}

const AccountService& AccountService::current()
{
    return installed();
}

void AccountService::replace(AccountService service)
{
    installed() = std::move(service);
}
