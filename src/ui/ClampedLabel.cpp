#include "ClampedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

ClampedLabel::ClampedLabel(const QString& text, int maxLines, int preferredWidth, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(qMax(1, maxLines)), m_preferredWidth(preferredWidth)
{
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QList<ClampedLabel::Line> ClampedLabel::layoutLines(int width, qreal* height) const
{
    if (width == m_cachedWidth) {
        if (height)
            *height = m_cachedHeight;
        return m_cachedLines;
    }
    QList<Line> out;
    // Line breaks of the text count: the layout breaks at line separators.
    QString shown = m_text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    shown.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    const qreal w = qMax(1, width);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y));
        if (out.size() == m_maxLines - 1) {
            // The last line we show runs to the next line break and is cut to fit; when
            // text follows, it ends in "…" either way.
            const QString rest = shown.mid(line.textStart());
            const qsizetype nl = rest.indexOf(QChar::LineSeparator);
            const QString own = nl < 0 ? rest : rest.left(nl);
            const bool more = nl >= 0 && !rest.mid(nl + 1).trimmed().isEmpty();
            const QFontMetricsF fm(font());
            QString cut = fm.elidedText(own, Qt::ElideRight, w);
            if (more && !cut.endsWith(QChar(0x2026)))
                cut = fm.elidedText(own + QChar(0x2026), Qt::ElideRight, w);
            out.append({cut, y + line.ascent()});
            y += line.height();
            break;
        }
        out.append({shown.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator), y + line.ascent()});
        y += line.height();
    }
    layout.endLayout();
    m_cachedWidth = width;
    m_cachedLines = out;
    m_cachedHeight = y;
    if (height)
        *height = y;
    return out;
}

QStringList ClampedLabel::shownLines() const
{
    QStringList out;
    for (const Line& l : layoutLines(width(), nullptr))
        out << l.text;
    return out;
}

int ClampedLabel::heightForWidth(int width) const
{
    qreal h = 0;
    layoutLines(width, &h);
    return qMax(QFontMetrics(font()).height(), int(std::ceil(h)));
}

QSize ClampedLabel::sizeHint() const
{
    return {m_preferredWidth, heightForWidth(m_preferredWidth)};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {40, QFontMetrics(font()).height()};
}

void ClampedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    for (const Line& l : layoutLines(width(), nullptr))
        p.drawText(QPointF(0, l.y), l.text);
}

void ClampedLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_cachedWidth = -1;
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}
