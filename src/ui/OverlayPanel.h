#pragma once
#include <QWidget>

class OverlayCard;

// The floating, non-activating top-level window of the overlay. It stays above other
// windows, never takes the keyboard focus, and is transparent around its card.
class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverlayPanel(QWidget* parent = nullptr);

    OverlayCard* card() const { return m_card; }
    // Sets the content size, fits the card to it, and centres the panel horizontally
    // on the main screen's available area with its bottom edge `bottomGap` above it.
    void setContentSize(int width, int height, int bottomGap);
    // Shows the panel without activating it and raises it above other windows.
    void orderFront();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateShape();

    OverlayCard* m_card;
};
