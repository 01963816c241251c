#pragma once
#include <QString>

// One confirmed dictation. `t` is also its identity: corrections and import
// de-duplication match entries by exact equality of `t`.
struct Entry {
    double t = 0;      // seconds since 1970-01-01 UTC, with fraction
    qint64 chars = 0;  // grapheme clusters of `text`
    double secs = 0;   // recording length, never negative
    QString text;

    bool operator==(const Entry&) const = default;
};
