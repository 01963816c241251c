#pragma once
#include <QColor>
#include <QWidget>

// A rounded rectangle with a fill and a border drawn inside its bounds, like a layer
// with a corner radius and a border: the body of the floating panels.
class RoundedCard : public QWidget {
    Q_OBJECT
public:
    RoundedCard(qreal radius, const QColor& background, const QColor& border, qreal borderWidth, QWidget* parent = nullptr);

    qreal radius() const { return m_radius; }
    QColor background() const { return m_background; }
    qreal borderWidth() const { return m_borderWidth; }
    QColor borderColor() const { return m_borderColor; }
    void setBorder(const QColor& color, qreal width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
    QColor m_background;
    QColor m_borderColor;
    qreal m_borderWidth;
};
