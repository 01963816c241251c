#pragma once
// A picture that does not compress: its PNG is about 3 bytes a pixel, so a size in pixels
// gives a clipboard payload of a known weight.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>

inline QByteArray noisePng(int width, int height, quint32 seed = 7)
{
    QImage img(width, height, QImage::Format_RGB888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y)
        rng.fillRange(reinterpret_cast<quint32*>(img.scanLine(y)), img.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buf(&png);
    img.save(&buf, "PNG", 0);
    return png;
}
