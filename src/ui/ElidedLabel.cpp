/*
 * Draws the label's text itself instead of letting QLabel paint it. The text is flattened to one
 * line and elided on the right at the contents width, so text() keeps the whole string and only
 * the painted copy is cut.
 */
#include "ElidedLabel.h"

#include <QPainter>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored horizontally, so layouts may make the label narrower than its text; that is what
    // makes the eliding take effect.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setText(text);
}

QString ElidedLabel::shownText() const
{
    // One line: breaks inside a phrase read as spaces.
    QString line = text();
    for (QChar& c : line)
        if (c == '\n' || c == '\r' || c == QChar(0x2028) || c == QChar(0x2029))
            c = ' ';
    return fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Width 0 lets a layout squeeze the label to nothing, while the height still follows QLabel's
    // one-line hint.
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}
