#pragma once
#include <QString>

// Where the service is and who we are to it; shared by every piece of service traffic.
namespace ServiceConfig {
// The "baseURL" setting without trailing slashes, or the build's default when it is empty.
QString baseURL();
// host[:port] of a base URL, its scheme and path dropped: where the service's sockets are.
QString hostOf(const QString& baseURL);
// The "token" setting; empty when signed out.
QString token();
// Adds the PEM certificates named by TAVI_EXTRA_CA_CERTS to the trusted set, for a
// service behind a private certificate authority. Verification itself stays on.
// Returns how many were added; a problem goes to the log.
int trustExtraCertificates();
} // namespace ServiceConfig
