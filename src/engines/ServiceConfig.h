#pragma once
#include <QString>

// Where the service is and who we are to it; shared by every piece of service traffic.
namespace ServiceConfig {
// The "baseURL" setting without trailing slashes, or the build's default when it is empty.
QString baseURL();
// The "token" setting; empty when signed out.
QString token();
} // namespace ServiceConfig
