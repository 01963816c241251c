#pragma once
#include <QRectF>
#include <QVector>
#include <QWidget>

// The recording level as 34 bars, newest on the right, tallest in the middle.
class WaveformView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBars = 34;
    static constexpr float kFloor = 0.04f;

    explicit WaveformView(QWidget* parent = nullptr);

    // Drops the oldest level and appends `level` clamped to 0.04..1.
    void push(float level);
    // Back to a flat line.
    void clear();

    const QVector<float>& levels() const { return m_levels; }
    // Bar i in widget coordinates (top-left origin).
    QRectF barRect(int i) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<float> m_levels;
};
