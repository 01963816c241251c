#pragma once
#include <QString>

// Opening web addresses in the user's browser.
namespace BrowserLink {
// False when the address does not parse as an absolute URL (it is then ignored and
// logged) or nothing could open it.
bool open(const QString& address);
} // namespace BrowserLink
