/*
 * Draws wrapping text with one colour per UTF-16 unit, and reports its size through the same
 * layout routine that paints it. The setters store text, colours, font or width, then ask for
 * relayout or repaint. layoutText is shared by intrinsicHeight, heightForWidth and paintEvent, so
 * measured and drawn line breaks match. Each of those builds a fresh QTextLayout from the text,
 * with newlines turned into line separators.
 */
#include "OverlayLabel.h"

#include <QPainter>
#include <QTextOption>
#include <cmath>

OverlayLabel::OverlayLabel(QWidget* parent) : QWidget(parent)
{
    // Clicks go through to the card, which cancels.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OverlayLabel::setLabelFont(const QFont& font)
{
    m_font = font;
    update();
}

void OverlayLabel::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    updateGeometry();
}

void OverlayLabel::setText(const QString& text, const QColor& color)
{
    setColoredText(text, {}, color);
}

void OverlayLabel::setColoredText(const QString& text, const QVector<QColor>& colors, const QColor& fallback)
{
    m_text = text;
    m_colors = colors;
    m_fallback = fallback;
    updateGeometry();
    update();
}

void OverlayLabel::clear()
{
    setColoredText(QString(), {}, Qt::white);
}

QColor OverlayLabel::colorAt(int index) const
{
    // Negative or past-the-end indexes use m_fallback. With an empty colour list, that means every
    // index.
    return index >= 0 && index < m_colors.size() ? m_colors[index] : m_fallback;
}

qreal OverlayLabel::layoutText(QTextLayout& layout, qreal width) const
{
    QTextOption opt;
    // Long runs without spaces (links, numbers) still break instead of running off the card.
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.setFont(m_font);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // Lines stack with no extra spacing, and the sum of their heights is the returned total.
        y += line.height();
    }
    layout.endLayout();
    return y;
}

qreal OverlayLabel::intrinsicHeight() const
{
    QString shown = m_text;
    // One line separator replaces each newline, so the text keeps its length and colour indexes
    // still match characters.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, m_font);
    return layoutText(layout, m_preferredWidth);
}

int OverlayLabel::heightForWidth(int width) const
{
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, m_font);
    return int(std::ceil(layoutText(layout, width)));
}

QSize OverlayLabel::sizeHint() const
{
    return QSize(m_preferredWidth, int(std::ceil(intrinsicHeight())));
}

void OverlayLabel::paintEvent(QPaintEvent*)
{
    QString shown = m_text;
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(shown, m_font);
    QList<QTextLayout::FormatRange> ranges;
    // Neighbouring characters of equal colour merge into one format range. For example, colours
    // red, red, blue give ranges (0,2) and (2,1).
    for (int i = 0; i < shown.size(); ++i) {
        const QColor c = colorAt(i);
        if (!ranges.isEmpty() && ranges.last().format.foreground().color() == c
            && ranges.last().start + ranges.last().length == i) {
            ++ranges.last().length;
            continue;
        }
        QTextLayout::FormatRange r;
        r.start = i;
        r.length = 1;
        r.format.setForeground(c);
        ranges.append(r);
    }
    layout.setFormats(ranges);
    // Laid out at the widget's actual width, whereas sizeHint measures at the preferred width.
    layoutText(layout, width());
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(m_fallback);
    layout.draw(&p, QPointF(0, 0));
}
