#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// How list positions map to digit keys, and the rules that edit the phrase list.
namespace QuickReplyOrder {

// Phrases reachable by a digit key; the rest of the list has none.
constexpr int kDigitSlots = 10;
// The private drag type of a row being reordered; its data is the row in decimal.
inline constexpr char kDragType[] = "com.tavi.quickreply.row";

// "1".."9" for rows 0..8, "0" for row 9, "•" after that.
QString digitLabel(int row);
// A phrase as stored: without surrounding white space and line breaks.
QString cleanPhrase(const QString& text);
// The list as sent on save: every phrase cleaned, those left empty dropped.
QStringList cleanForSave(const QStringList& items);
// Where the row `from` lands when dropped into the gap above row `gap` (gap == count:
// below the last row).
int moveDestination(int from, int gap);
// A row number written by a drag: plain ASCII digits only; nothing for anything else.
std::optional<int> parseRow(const QByteArray& text);

} // namespace QuickReplyOrder
