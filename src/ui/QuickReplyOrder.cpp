/*
 * Implements the quick-reply list rules: digit labels by row, phrase trimming, the save filter,
 * where a dropped row lands, and strict parsing of dragged row numbers.
 */
#include "QuickReplyOrder.h"

QString QuickReplyOrder::digitLabel(int row)
{
    if (row >= 0 && row < kDigitSlots - 1)
        return QString::number(row + 1);
    if (row == kDigitSlots - 1)
        return QStringLiteral("0");
    return QStringLiteral("•");
}

QString QuickReplyOrder::cleanPhrase(const QString& text)
{
    return text.trimmed();
}

QStringList QuickReplyOrder::cleanForSave(const QStringList& items)
{
    QStringList out;
    for (const QString& item : items) {
        const QString clean = cleanPhrase(item);
        if (!clean.isEmpty())
            out.append(clean);
    }
    return out;
}

int QuickReplyOrder::moveDestination(int from, int gap)
{
    // Removing a row first shifts later rows up one place. Row 2 dropped into gap 5 lands at 4,
    // while row 2 dropped into gap 1 lands at 1.
    return from < gap ? gap - 1 : gap;
}

std::optional<int> QuickReplyOrder::parseRow(const QByteArray& text)
{
    // Nine digits keep the value inside an int.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}
