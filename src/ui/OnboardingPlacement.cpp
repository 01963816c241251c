#include "OnboardingPlacement.h"

#include <QList>
#include <algorithm>

QPoint OnboardingPlacement::place(const QSize& frame, const QRect& area, const std::optional<QRect>& avoid)
{
    const int right = area.x() + area.width() - frame.width();
    const QPoint topRight(std::max(area.x(), right), area.y() + topGap);
    if (!avoid || !QRect(topRight, frame).intersects(*avoid))
        return topRight;
    const QRect a = *avoid;
    const QList<QPoint> candidates{
        {topRight.x(), a.y() + a.height() + clearance},
        {a.x() - clearance - frame.width(), topRight.y()},
    };
    for (const QPoint& p : candidates) {
        const QRect r(p, frame);
        if (area.contains(r) && !r.intersects(a))
            return p;
    }
    // On a short screen the bottom may run off rather than cover the icon.
    for (const QPoint& p : candidates) {
        const QRect r(p, frame);
        if (area.contains(p) && r.left() >= area.left() && r.right() <= area.right() && !r.intersects(a))
            return p;
    }
    // Nothing fits beside it on this screen: keep the usual corner.
    return topRight;
}
