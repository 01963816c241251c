#pragma once
#include <QPainterPath>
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
    // The visible outline, to which the window is cut when nothing composites it; empty
    // keeps the whole rectangle. By default the rounded rectangle of the corner radius.
    virtual QPainterPath outline() const;
    // Recut after the outline changed for a reason other than size or radius.
    void updateShape();

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    qreal m_radius = 0;
};
