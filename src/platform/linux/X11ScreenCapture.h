#pragma once
#include "../ScreenCapture.h"

// Screen pixels straight from the X server (no compositor involved).
class X11ScreenCapture : public ScreenCapture {
public:
    QImage captureWindow(quint64 windowId) override;
    QImage captureRect(const QRect& global) override;
};
