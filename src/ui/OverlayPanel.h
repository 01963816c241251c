#pragma once
#include "NonActivatingWindow.h"

class OverlayCard;

// The floating, non-activating top-level window of the overlay, transparent around its card.
class OverlayPanel : public NonActivatingWindow {
    Q_OBJECT
public:
    explicit OverlayPanel(QWidget* parent = nullptr);

    OverlayCard* card() const { return m_card; }
    // Sets the content size, fits the card to it, and centres the panel horizontally
    // on the main screen's available area with its bottom edge `bottomGap` above it.
    void setContentSize(int width, int height, int bottomGap);

private:
    OverlayCard* m_card;
};
