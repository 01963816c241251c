#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// Where the onboarding wizard goes: at the top right of the usable screen area, 10 below
// its top, unless that would cover the status icon (or the callout pointing at it); then
// just below it, or to its left, whichever fits first.
namespace OnboardingPlacement {
constexpr int topGap = 10;
constexpr int clearance = 8;

// frame: the window's outer size; area: the usable part of the screen; avoid: what must
// stay visible, in global coordinates. The frame's top-left corner.
QPoint place(const QSize& frame, const QRect& area, const std::optional<QRect>& avoid);
} // namespace OnboardingPlacement
