#pragma once
#include <QPainterPath>
#include <QWidget>

class QLabel;

// The yellow speech bubble of the callout: a rounded body and an arrow whose tip touches
// the top edge (or, pointing down, the bottom edge) at arrowX, around a bold centred label.
class CalloutView : public QWidget {
    Q_OBJECT
public:
    static const QColor fill;
    static constexpr qreal cornerRadius = 13;

    CalloutView(const QSize& size, int arrowX, const QString& text, bool arrowDown, QWidget* parent = nullptr);

    // Body and arrow together, in the view's coordinates.
    QPainterPath outline() const;
    QLabel* label() const { return m_label; }
    int arrowX() const { return m_arrowX; }
    bool arrowDown() const { return m_arrowDown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_arrowX;
    bool m_arrowDown;
    QLabel* m_label;
};
