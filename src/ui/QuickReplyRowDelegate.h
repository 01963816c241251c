#pragma once
#include <QStyledItemDelegate>

// Draws a row of the quick-reply list: the digit key in blue, then the phrase as plain
// text cut at the tail.
class QuickReplyRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kRowHeight = 30;
    static constexpr int kDigitLeft = 6;
    static constexpr int kDigitWidth = 22;
    static constexpr int kGap = 6;
    static constexpr int kRightMargin = 6;
};
