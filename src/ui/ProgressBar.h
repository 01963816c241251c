#pragma once
#include <QVariantAnimation>
#include <QWidget>

// Indeterminate progress: a gradient fill that eases out towards 92 % and stays there.
class ProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTarget = 0.92;
    static constexpr int kDurationMs = 2200;

    explicit ProgressBar(QWidget* parent = nullptr);

    // Restarts the fill from 0.
    void start();
    // Stops the fill and empties the bar.
    void reset();

    double fillFraction() const { return m_fraction; }
    double fillWidth() const { return width() * m_fraction; }
    bool isAnimating() const { return m_anim.state() == QAbstractAnimation::Running; }
    // The animation itself, so a test can move it to a point in time.
    QVariantAnimation& animation() { return m_anim; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation m_anim;
    double m_fraction = 0.0;
};
