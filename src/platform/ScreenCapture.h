#pragma once
#include <QImage>
#include <QRect>

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Null image when unsupported or the window is gone.
    virtual QImage captureWindow(quint64 windowId) { (void)windowId; return {}; }
    // Null image when unsupported.
    virtual QImage captureRect(const QRect& global) { (void)global; return {}; }
};
