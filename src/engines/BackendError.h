#pragma once
#include <QString>

#include <stdexcept>

// The service refused a request (402) and said why; `message` is meant for the user.
struct BackendError : std::runtime_error {
    explicit BackendError(const QString& msg) : std::runtime_error(msg.toStdString()), message(msg) {}
    QString message;
};
