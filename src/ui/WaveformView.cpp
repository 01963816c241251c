/*
 * Keeps a fixed window of kBars levels, shifting each new one in at the right, and paints them as
 * rounded bars centred on the widget's vertical middle.
 */
#include "WaveformView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
const QColor kBarColor = QColor::fromRgbF(0.3f, 0.65f, 1.0f, 0.95f);
}

WaveformView::WaveformView(QWidget* parent) : QWidget(parent), m_levels(kBars, kFloor)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WaveformView::push(float level)
{
    if (std::isnan(level))
        level = 0.0f;
    m_levels.removeFirst();
    m_levels.append(std::clamp(level, kFloor, 1.0f));
    update();
}

void WaveformView::clear()
{
    m_levels.fill(kFloor);
    update();
}

QRectF WaveformView::barRect(int i) const
{
    // The 33 gaps of 1.5 px take 49.5 px and the bars share the rest, at least 1 px each; the
    // shape factor falls from 1 at bar 17 to 0.65 at bar 0 (1 - 0.35 * 17/17), and no bar is
    // shorter than 2 px.
    const qreal w = std::max((width() - 49.5) / kBars, 1.0);
    const qreal shape = 1.0 - 0.35 * std::abs(i - kBars / 2) / (kBars / 2.0);
    const qreal h = std::max(shape * m_levels.value(i) * height(), 2.0);
    return QRectF((w + 1.5) * i, (height() - h) / 2.0, w, h);
}

void WaveformView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBarColor);
    for (int i = 0; i < kBars; ++i)
        p.drawRoundedRect(barRect(i), 0.8, 0.8);
}
