#pragma once
#include <QString>
#include <optional>

// The checks of the sign-in and registration forms, as plain functions of what was typed.
// Each returns nothing when the form may be sent, else the hint to show.
namespace AccountForm {

// Spaces and tabs off both ends; other whitespace (line breaks, ideographic space) stays.
QString trimSpacesTabs(const QString& text);
// Exactly 11 ASCII digits (other scripts' digits are not a phone number the service takes).
bool isPhoneNumber(const QString& phone);
constexpr int kMinPassword = 6;

std::optional<QString> loginProblem(const QString& user, const QString& password, const QString& captcha);
std::optional<QString> smsProblem(const QString& phone, const QString& captcha);
std::optional<QString> registerProblem(const QString& user, const QString& password,
                                       const QString& phone, const QString& smsCode);

} // namespace AccountForm
