#pragma once
#include <exception>

// The service answered 401: the login is missing, invalid or expired.
struct AuthError : std::exception {
    const char* what() const noexcept override { return "AuthError"; }
};
