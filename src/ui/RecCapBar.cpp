/*
 * Paints a passive progress bar: a faint rounded track across the whole widget, then a blue or red
 * fill from the left to fraction times the width. Mouse events pass through to whatever lies
 * below.
 */
#include "RecCapBar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
const QColor kBlue = QColor::fromRgbF(0.3f, 0.65f, 1.0f);
const QColor kRed = QColor::fromRgbF(1.0f, 0.42f, 0.38f);
const QColor kTrack = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.1f);
constexpr qreal kRadius = 1.5;
}

RecCapBar::RecCapBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RecCapBar::set(double fraction, bool red)
{
    // NaN becomes 0 and other values are clamped, so 1.4 becomes 1.0 and -0.2 becomes 0.0.
    m_fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    m_red = red;
    update();
}

QColor RecCapBar::fillColor() const
{
    return m_red ? kRed : kBlue;
}

void RecCapBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    // At zero width no fill is drawn over the track.
    if (fillWidth() <= 0.0)
        return;
    p.setBrush(fillColor());
    p.drawRoundedRect(QRectF(0, 0, fillWidth(), height()), kRadius, kRadius);
}
