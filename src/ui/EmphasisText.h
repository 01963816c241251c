#pragma once
#include <QString>

// The wizard's descriptions: split at every "**", the pieces alternate between regular
// and bold (larger) text, starting regular; the markers are not shown. The result is
// rich text in which every piece is escaped, so no piece is ever read as markup.
namespace EmphasisText {
constexpr int regularPx = 16;
constexpr int boldPx = 18;

QString toHtml(const QString& desc);
// What the text reads without its markers.
QString plain(const QString& desc);
} // namespace EmphasisText
