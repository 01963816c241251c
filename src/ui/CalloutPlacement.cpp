#include "CalloutPlacement.h"

#include <algorithm>

CalloutPlacement CalloutPlacement::place(const QRect& icon, const QRect& screenArea)
{
    CalloutPlacement p;
    const int midX = icon.x() + icon.width() / 2;
    const int lowest = screenArea.left() + screenMargin;
    // On a screen narrower than the callout its left edge wins.
    const int highest = std::max(lowest, screenArea.left() + screenArea.width() - width - screenMargin);
    const int x = std::clamp(midX - width / 2, lowest, highest);
    p.arrowX = std::clamp(midX - x, int(arrowMin), int(arrowMax));
    const int midY = icon.y() + icon.height() / 2;
    p.arrowDown = midY > screenArea.y() + screenArea.height() / 2;
    const int y = p.arrowDown ? icon.y() - height - gap : icon.y() + icon.height() + gap;
    p.frame = QRect(x, y, width, height);
    return p;
}
