/*
 * Captures a window or a clipped screen rectangle from the shared X display and turns the server's
 * XImage into a QImage. Both capture methods hold X11Display::Lock, reject empty or off-screen
 * requests, and pass XGetImage's result to toQImage. toQImage copies 32-bit little-endian BGRX
 * data directly and otherwise rebuilds each pixel from the image's channel masks.
 */
#include "X11ScreenCapture.h"
#include "X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Counts the mask's trailing zero bits, which gives the channel's bit offset; 0xff00 gives 8, and
// a zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

int scaled(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    const unsigned long v = (pixel & mask) >> shiftOf(mask);
    const unsigned long max = mask >> shiftOf(mask);
    // Stretches the channel to 0..255; for a 5-bit mask 0xf800, max is 31, so a value of 16
    // becomes 16*255/31 = 131.
    return int(v * 255 / max);
}

// Takes ownership of the XImage.
QImage toQImage(XImage* xi)
{
    if (!xi)
        return {};
    QImage out;
    // Format_RGB32 memory matches the XImage bytes only with these masks, LSB-first image bytes
    // and a little-endian host.
    const bool direct32 = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00
        && xi->blue_mask == 0xff && xi->byte_order == LSBFirst && Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (direct32) {
        // copy() detaches the QImage from xi->data, which XDestroyImage frees below.
        out = QImage(reinterpret_cast<const uchar*>(xi->data), xi->width, xi->height, xi->bytes_per_line, QImage::Format_RGB32).copy();
    } else {
        out = QImage(xi->width, xi->height, QImage::Format_RGB32);
        for (int y = 0; y < xi->height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < xi->width; ++x) {
                const unsigned long p = XGetPixel(xi, x, y);
                line[x] = qRgb(scaled(p, xi->red_mask), scaled(p, xi->green_mask), scaled(p, xi->blue_mask));
            }
        }
    }
    XDestroyImage(xi);
    return out;
}
} // namespace

QImage X11ScreenCapture::captureWindow(quint64 windowId)
{
    Display* d = X11Display::shared();
    if (!d || !windowId)
        return {};
    X11Display::Lock lock;
    XWindowAttributes attrs{};
    // XGetImage needs a viewable window, so unmapped or zero-sized windows return no image without
    // asking.
    if (!XGetWindowAttributes(d, windowId, &attrs) || attrs.map_state != IsViewable || attrs.width <= 0 || attrs.height <= 0)
        return {};
    // Fails (no image) when part of the window lies outside the screen.
    return toQImage(XGetImage(d, windowId, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap));
}

QImage X11ScreenCapture::captureRect(const QRect& global)
{
    Display* d = X11Display::shared();
    if (!d)
        return {};
    X11Display::Lock lock;
    const QRect screen(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
    // Clipping keeps XGetImage inside the root; on a 1920x1080 screen, (-10, 0, 100, 50) becomes
    // (0, 0, 90, 50).
    const QRect r = global.intersected(screen);
    if (r.isEmpty())
        return {};
    return toQImage(XGetImage(d, DefaultRootWindow(d), r.x(), r.y(), unsigned(r.width()), unsigned(r.height()), AllPlanes, ZPixmap));
}
