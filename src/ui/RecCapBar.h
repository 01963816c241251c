#pragma once
#include <QWidget>

// A thin bar that fills as the recording approaches its time cap.
class RecCapBar : public QWidget {
    Q_OBJECT
public:
    explicit RecCapBar(QWidget* parent = nullptr);

    // Fill to `fraction` (clamped to 0..1), red or blue; no animation.
    void set(double fraction, bool red);

    double fraction() const { return m_fraction; }
    bool isRed() const { return m_red; }
    double fillWidth() const { return width() * m_fraction; }
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0.0;
    bool m_red = false;
};
