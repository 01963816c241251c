/*
 * Sizes the overlay window and its card together. It then centres the window at the bottom of the
 * primary screen's available area.
 */
#include "OverlayPanel.h"

#include "OverlayCard.h"

#include <QGuiApplication>
#include <QScreen>

OverlayPanel::OverlayPanel(QWidget* parent) : NonActivatingWindow(parent), m_card(new OverlayCard(this))
{
    setWindowTitle(QStringLiteral("TaviMac Overlay"));
    setCornerRadius(OverlayCard::kRadius);
    resize(240, 48);
    m_card->setGeometry(0, 0, 240, 48);
}

void OverlayPanel::setContentSize(int width, int height, int bottomGap)
{
    resize(width, height);
    m_card->setGeometry(0, 0, width, height);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, the size still changes but the window stays where it was.
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const int x = avail.x() + (avail.width() - width) / 2;
    // For example, an available area starting at y 0 with height 1000, a gap of 40 and a height of
    // 48 give y = 912.
    const int y = avail.y() + avail.height() - bottomGap - height;
    move(x, y);
}
