/*
 * Draws a filled rounded rectangle with its border stroke kept wholly inside the widget; setBorder
 * repaints with a new stroke colour and width.
 */
#include "RoundedCard.h"

#include <QPainter>

RoundedCard::RoundedCard(qreal radius, const QColor& background, const QColor& border, qreal borderWidth, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_background(background), m_borderColor(border), m_borderWidth(borderWidth)
{
}

void RoundedCard::setBorder(const QColor& color, qreal width)
{
    m_borderColor = color;
    m_borderWidth = width;
    update();
}

void RoundedCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so insetting by half the border width keeps the stroke inside
    // rect(); the radius shrinks by the same inset so the outer curve still follows m_radius.
    const qreal inset = m_borderWidth / 2.0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    p.setPen(QPen(m_borderColor, m_borderWidth));
    p.setBrush(m_background);
    p.drawRoundedRect(r, m_radius - inset, m_radius - inset);
}
