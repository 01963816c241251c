#include "CalloutView.h"

#include "CalloutPlacement.h"
#include "OverlayFont.h"

#include <QLabel>
#include <QPainter>

// The system's yellow, as the menu-bar highlight uses it too.
const QColor CalloutView::fill = QColor(0xFF, 0xCC, 0x00);

CalloutView::CalloutView(const QSize& size, int arrowX, const QString& text, bool arrowDown, QWidget* parent)
    : QWidget(parent), m_arrowX(arrowX), m_arrowDown(arrowDown), m_label(new QLabel(this))
{
    resize(size);
    constexpr int arrow = CalloutPlacement::arrowHeight;
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(text);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(overlayFont(14, QFont::Bold));
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    m_label->setPalette(pal);
    const int top = arrowDown ? 8 : arrow + 4;
    m_label->setGeometry(12, top, size.width() - 24, size.height() - 24);
    setAccessibleName(text);
}

QPainterPath CalloutView::outline() const
{
    constexpr int arrow = CalloutPlacement::arrowHeight;
    constexpr int half = CalloutPlacement::arrowHalfBase;
    const qreal w = width(), h = height();
    const qreal bodyTop = m_arrowDown ? 0 : arrow;
    QPainterPath path;
    path.addRoundedRect(QRectF(0, bodyTop, w, h - arrow), cornerRadius, cornerRadius);
    QPainterPath tip;
    if (m_arrowDown) {
        tip.moveTo(m_arrowX - half, h - arrow);
        tip.lineTo(m_arrowX, h);
        tip.lineTo(m_arrowX + half, h - arrow);
    } else {
        tip.moveTo(m_arrowX - half, arrow);
        tip.lineTo(m_arrowX, 0);
        tip.lineTo(m_arrowX + half, arrow);
    }
    tip.closeSubpath();
    return path.united(tip);
}

void CalloutView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(outline());
}
