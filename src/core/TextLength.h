#pragma once
#include <QString>

// Characters as a person counts them: grapheme clusters, so "👍🏽" or "é" written with a
// combining accent is one.
qsizetype graphemeCount(const QString& text);
