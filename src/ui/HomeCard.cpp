#include "HomeCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

HomeCard::HomeCard(const QMargins& insets, QWidget* parent) : QWidget(parent)
{
    setContentsMargins(insets + QMargins(kShadow, kShadow, kShadow, kShadow));
}

QHBoxLayout* HomeCard::aligned(QWidget* item, Qt::Alignment alignment)
{
    auto* row = new QHBoxLayout;
    alignLayout(row);
    row->addWidget(item, 1, alignment);
    return row;
}

void HomeCard::alignLayout(QLayout* layout)
{
    layout->setContentsMargins(kShadow, 0, kShadow, 0);
}

QRect HomeCard::panelRect() const
{
    return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
}

void HomeCard::setFixedPanelHeight(int h)
{
    setFixedHeight(h + 2 * kShadow);
}

void HomeCard::setMinimumPanelWidth(int w)
{
    setMinimumWidth(w + 2 * kShadow);
}

void HomeCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(panelRect());
    // Black at 6 % spread over the margin and shifted one point down, fading outwards:
    // a cheap stand-in for a blurred shadow of radius 8.
    p.setPen(Qt::NoPen);
    for (int i = kShadow; i >= 1; --i) {
        const qreal fade = qreal(kShadow - i + 1) / (kShadow * (kShadow + 1) / 2.0);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.06f * float(fade)));
        p.drawRoundedRect(panel.adjusted(-i, -i + 1, i, i + 1), kRadius + i, kRadius + i);
    }
    // Border of 0.5 in black at 6 %, drawn inside the panel.
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.06f), 0.5));
    p.drawRoundedRect(panel.adjusted(0.25, 0.25, -0.25, -0.25), kRadius, kRadius);
}
