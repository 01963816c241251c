#pragma once
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Decides whether the local polish model's output may replace the raw transcript.
// A small model sometimes answers instead of rewriting, switches to English, drifts,
// loops, drops list words, cuts the text short or swaps who is speaking; each guard
// catches one of these. Pure functions, safe from any thread.
// Lengths are user-perceived characters (grapheme clusters) unless said otherwise.
namespace PolishGuards {

struct SafeCheck {
    bool ok = true;
    QString reason; // empty when ok
};

// The polished text, trimmed, or nothing when any guard rejects it.
std::optional<QString> accept(const QString& raw, const QString& polished);
// Content-safety guards: dropped list words, over-shortening, swapped pronouns.
SafeCheck validateSafeCode(const QString& raw, const QString& polished);

// Unicode scalars in U+4E00..U+9FFF or U+3400..U+4DBF.
int hanCount(QStringView text);
// Characters that sort between "a" and "z" or "A" and "Z".
int latinCount(QStringView text);
// Share of the polished text's characters (lower-cased) that also occur in raw; 1.0 when
// polished is empty.
double overlap(const QString& raw, const QString& polished);
bool looksLikeRefusal(const QString& raw, const QString& polished);
bool diverged(const QString& raw, const QString& polished);
bool looksRepetitive(const QString& text);
// Tracked pronouns occurring in the text, after 您 and 妳 are read as 你.
QSet<QString> strictPronouns(const QString& text);

const QStringList& refusalPhrases();
const QStringList& enumerationMarkers();
// Self-correction words; they let the polished text shrink much further.
const QRegularExpression& correctionRE();

} // namespace PolishGuards
