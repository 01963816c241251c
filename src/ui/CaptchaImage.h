#pragma once
#include <QImage>
#include <QString>

// Turns the service's Base64 captcha picture into an image, refusing anything that is not
// a small raster picture. Pure and thread-safe: run it off the main thread.
namespace CaptchaImage {

// Larger Base64 text is refused before any decoding.
constexpr qsizetype kMaxBase64 = 1024 * 1024;
// Larger pictures are refused from their header, before their pixels are read.
constexpr int kMaxSide = 2000;
constexpr qint64 kMaxPixels = 1000LL * 1000;

struct Decoded {
    QImage image;    // null when refused
    QString problem; // why it was refused (for the log); empty when the image is good
    bool ok() const { return problem.isEmpty(); }
};

// Also takes a "data:image/...;base64," prefix and line breaks inside the Base64 text.
Decoded decode(const QString& base64);

} // namespace CaptchaImage
