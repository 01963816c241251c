#include "AccountForm.h"

#include "core/TextLength.h"

namespace AccountForm {

QString trimSpacesTabs(const QString& text)
{
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype b = 0, e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

bool isPhoneNumber(const QString& phone)
{
    if (phone.size() != 11)
        return false;
    for (QChar c : phone)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

std::optional<QString> loginProblem(const QString& user, const QString& password, const QString& captcha)
{
    if (trimSpacesTabs(user).isEmpty() || password.isEmpty() || trimSpacesTabs(captcha).isEmpty())
        return QStringLiteral("用户名/密码/验证码都要填");
    return std::nullopt;
}

std::optional<QString> smsProblem(const QString& phone, const QString& captcha)
{
    if (!isPhoneNumber(trimSpacesTabs(phone)))
        return QStringLiteral("请填写正确的手机号");
    if (trimSpacesTabs(captcha).isEmpty())
        return QStringLiteral("请先填图形验证码");
    return std::nullopt;
}

std::optional<QString> registerProblem(const QString& user, const QString& password,
                                       const QString& phone, const QString& smsCode)
{
    if (trimSpacesTabs(user).isEmpty())
        return QStringLiteral("请填用户名");
    // Characters as a person counts them, so an emoji is one, not two.
    if (graphemeCount(password) < kMinPassword)
        return QStringLiteral("密码至少 6 位");
    if (!isPhoneNumber(trimSpacesTabs(phone)))
        return QStringLiteral("请填写正确的手机号");
    if (trimSpacesTabs(smsCode).isEmpty())
        return QStringLiteral("请填短信验证码");
    return std::nullopt;
}

} // namespace AccountForm
