/*
 * Paints a rounded track and, over it, a gradient fill whose width is the widget width times
 * m_fraction. A QVariantAnimation drives m_fraction from 0 to kTarget over kDurationMs with an
 * ease-out curve, repainting on each value. start restarts the fill from zero, and reset stops it
 * at zero.
 */
#include "ProgressBar.h"

#include <QLinearGradient>
#include <QPainter>

namespace {
const QColor kFrom = QColor::fromRgbF(0.2f, 0.55f, 1.0f);
const QColor kTo = QColor::fromRgbF(0.45f, 0.75f, 1.0f);
const QColor kTrack = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.1f);
constexpr qreal kRadius = 2.5;
}

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The classic ease-out timing curve (0, 0, 0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    m_anim.setEasingCurve(easeOut);
    m_anim.setDuration(kDurationMs);
    m_anim.setStartValue(0.0);
    m_anim.setEndValue(kTarget);
    // Each animation step stores its value and repaints. Once the animation ends, the fill stays
    // at kTarget.
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_fraction = v.toDouble();
        update();
    });
}

void ProgressBar::start()
{
    m_anim.stop();
    m_fraction = 0.0;
    m_anim.start();
    update();
}

void ProgressBar::reset()
{
    m_anim.stop();
    m_fraction = 0.0;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kTrack);
    p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    const qreal w = fillWidth();
    // At zero fill, as right after reset, only the track is drawn.
    if (w <= 0.0)
        return;
    // The gradient spans only the filled width, so the full colour range shows at any fill.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, kFrom);
    g.setColorAt(1, kTo);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, w, height()), kRadius, kRadius);
}
