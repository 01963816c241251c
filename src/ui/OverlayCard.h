#pragma once
#include "RoundedCard.h"

#include <QColor>
#include <QSequentialAnimationGroup>

// The rounded dark card that holds the overlay's content. A click anywhere on it,
// children included, is reported once per press-release.
class OverlayCard : public RoundedCard {
    Q_OBJECT
public:
    explicit OverlayCard(QWidget* parent = nullptr);

    // Thin light border, no animation.
    void setNormalBorder();
    // Thick blue border whose alpha breathes between 0.25 and 1.0.
    void startGlow();
    bool isGlowing() const { return m_glow.state() == QAbstractAnimation::Running; }
    QAbstractAnimation& glowAnimation() { return m_glow; }

    static constexpr qreal kRadius = 14.0;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QSequentialAnimationGroup m_glow;
    bool m_pressed = false;
};
