/*
 * Returns one stored image for any window, or the requested part of it; null when none is set.
 */
#pragma once
#include "../ScreenCapture.h"

class FakeScreenCapture : public ScreenCapture {
public:
    QImage captureWindow(quint64) override { return m_image; }
    QImage captureRect(const QRect& r) override { return m_image.isNull() ? QImage() : m_image.copy(r); }
    QImage m_image;
};
