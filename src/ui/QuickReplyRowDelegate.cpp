/*
 * Paints each quick-reply row in two parts over the style's usual item background: the model's
 * DigitRole label in a fixed column, then the phrase on one line, cut at the right. sizeHint fixes
 * every row at kRowHeight, whatever its content.
 */
#include "QuickReplyRowDelegate.h"

#include "QuickReplyModel.h"

#include <QApplication>
#include <QPainter>

namespace {
const QColor kSystemBlue(0, 122, 255);
} // namespace

void QuickReplyRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString phrase = opt.text;
    // The style draws the selection and focus; the text is drawn below, never as markup.
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QRect r = opt.rect;
    painter->save();
    QFont digitFont = opt.font;
    digitFont.setPixelSize(13);
    digitFont.setBold(true);
    painter->setFont(digitFont);
    // On a selected row both texts switch to the highlighted-text colour, so they stay readable
    // against the selection.
    painter->setPen(selected ? opt.palette.color(QPalette::HighlightedText) : kSystemBlue);
    const QRect digitRect(r.x() + kDigitLeft, r.y(), kDigitWidth, r.height());
    painter->drawText(digitRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(QuickReplyModel::DigitRole).toString());

    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The phrase starts kGap pixels after the digit column. With the defaults that is r.x + 6 + 22
    // + 6 = r.x + 34.
    const int left = digitRect.right() + 1 + kGap;
    // The width is clamped at zero, so a very narrow column never gives a negative rectangle.
    const QRect textRect(left, r.y(), qMax(0, r.right() + 1 - kRightMargin - left), r.height());
    QString line = phrase;
    // Line breaks become spaces, so a multi-line phrase still fits the single-line row.
    line.replace('\n', ' ').replace('\r', ' ');
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(opt.font).elidedText(line, Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize QuickReplyRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(kRowHeight);
    return s;
}
