#pragma once
#include <QWidget>

// A floating top-level window that never takes the keyboard focus: it stays above other
// windows, is kept out of task bars and pagers, and is transparent around its rounded
// content. The application that has the focus keeps it while this window is shown.
class NonActivatingWindow : public QWidget {
    Q_OBJECT
public:
    explicit NonActivatingWindow(QWidget* parent = nullptr);

    // Corner radius of the content; without a compositing manager the window is cut to it.
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return m_radius; }
    // Shows the window without activating it and raises it above other windows.
    void orderFront();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateShape();

    qreal m_radius = 0;
};
