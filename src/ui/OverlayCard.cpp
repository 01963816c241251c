/*
 * Draws the overlay's dark rounded card, turns a left press and release inside it into one clicked
 * signal, and runs a looping border glow. The glow is a sequential group of two eased halves,
 * alpha 0.25 to 1.0 and back over 900 ms each; setNormalBorder and startGlow both stop it before
 * setting a border.
 */
#include "OverlayCard.h"

#include <QMouseEvent>
#include <QVariantAnimation>

namespace {
const QColor kBackground = QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.94f);
const QColor kBorder = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.12f);
constexpr float kGlowR = 0.32f, kGlowG = 0.72f, kGlowB = 1.0f;
constexpr int kGlowHalfMs = 900;

QColor glowColor(qreal alpha)
{
    return QColor::fromRgbF(kGlowR, kGlowG, kGlowB, float(alpha));
}

// Control points (0.42, 0) and (0.58, 1) give each half a slow start and a slow end.
QEasingCurve easeInOut()
{
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return c;
}
} // namespace

OverlayCard::OverlayCard(QWidget* parent) : RoundedCard(kRadius, kBackground, kBorder, 0.5, parent)
{
    // One pass up and one back, for ever: the pulse of a result waiting for the user.
    for (const auto& [from, to] : {std::pair{0.25, 1.0}, std::pair{1.0, 0.25}}) {
        auto* half = new QVariantAnimation(&m_glow);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(kGlowHalfMs);
        half->setEasingCurve(easeInOut());
        // Only alpha changes; the width is read back with borderWidth(), so it stays at the 2.0
        // set by startGlow.
        connect(half, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setBorder(glowColor(v.toDouble()), borderWidth()); });
        m_glow.addAnimation(half);
    }
    // -1 repeats the pair until stop() is called.
    m_glow.setLoopCount(-1);
}

void OverlayCard::setNormalBorder()
{
    m_glow.stop();
    setBorder(kBorder, 0.5);
}

void OverlayCard::startGlow()
{
    m_glow.stop();
    setBorder(glowColor(1.0), 2.0);
    m_glow.start();
}

void OverlayCard::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms the click; accepting keeps the press from reaching the parent
    // widgets.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void OverlayCard::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    // A release outside the card emits nothing, so pressing and then dragging off the card cancels
    // the click.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}
