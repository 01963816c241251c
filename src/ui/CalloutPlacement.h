#pragma once
#include <QRect>

// Where the callout that points at the status icon goes: beside the icon on the panel's
// inner side (below a top panel, above a bottom one), shifted to stay inside the screen,
// its arrow still on the icon.
struct CalloutPlacement {
    static constexpr int width = 268;
    static constexpr int height = 82;
    static constexpr int arrowHeight = 12;
    static constexpr int arrowHalfBase = 11;
    static constexpr int screenMargin = 6;
    static constexpr int gap = 2;
    static constexpr int arrowMin = 16;
    static constexpr int arrowMax = width - 16;

    QRect frame;
    // Arrow tip, from the callout's left edge.
    int arrowX = width / 2;
    // True when the callout sits above the icon and its arrow points down.
    bool arrowDown = false;

    // icon and screenArea in global coordinates; screenArea is the usable part of the
    // screen that holds the icon.
    static CalloutPlacement place(const QRect& icon, const QRect& screenArea);
};
