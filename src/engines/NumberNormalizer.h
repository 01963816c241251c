#pragma once
#include <QString>

// Rewrites the on-device transcript so that things spoken digit by digit (phone numbers,
// codes, addresses, versions, ports, e-mail addresses) come out written, and fixes a few
// names the recogniser regularly mishears. Counted numbers (三百, 两个) are left alone.
// Pure and total; safe from any thread.
namespace NumberNormalizer {
QString normalize(const QString& text);
} // namespace NumberNormalizer
