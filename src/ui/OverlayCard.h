#pragma once
#include <QColor>
#include <QSequentialAnimationGroup>
#include <QWidget>

// The rounded dark card that holds the overlay's content. A click anywhere on it,
// children included, is reported once per press-release.
class OverlayCard : public QWidget {
    Q_OBJECT
public:
    explicit OverlayCard(QWidget* parent = nullptr);

    // Thin light border, no animation.
    void setNormalBorder();
    // Thick blue border whose alpha breathes between 0.25 and 1.0.
    void startGlow();
    bool isGlowing() const { return m_glow.state() == QAbstractAnimation::Running; }
    qreal borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    QAbstractAnimation& glowAnimation() { return m_glow; }

    static constexpr qreal kRadius = 14.0;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal m_borderWidth = 0.5;
    QColor m_borderColor;
    QSequentialAnimationGroup m_glow;
    bool m_pressed = false;
};
