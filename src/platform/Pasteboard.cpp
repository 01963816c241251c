/*
 * Pure clipboard-format policy. It ranks the offered mime types, drops raster duplicates when a
 * PNG is offered, and fits in-memory contents under a byte budget. fit walks saveOrder's ranking
 * and keeps each format while it fits, then copies the kept ones back in the owner's order.
 */
#include "Pasteboard.h"

#include <QSet>

qint64 PasteboardContents::byteSize() const
{
    qint64 n = 0;
    for (const auto& f : formats)
        n += f.second.size();
    return n;
}

namespace {
const QString kPng = QStringLiteral("image/png");

bool isRasterRendering(const QString& mime)
{
    static const QSet<QString> renderings = {
        "image/bmp", "image/x-bmp", "image/x-ms-bmp", "image/x-win-bitmap", "image/jpeg", "image/jpg",
        "image/pjpeg", "image/tiff", "image/x-icon", "image/ico", "image/x-ico", "image/vnd.microsoft.icon",
        "image/cur", "image/ppm", "image/pbm", "image/pgm", "image/x-portable-pixmap",
        "image/x-portable-bitmap", "image/x-portable-graymap", "image/x-portable-anymap", "image/xbm",
        "image/x-xbitmap", "image/xpm", "image/x-xpixmap", "image/webp", "image/avif", "image/x-tga",
    };
    // The argument is lowercased, so "IMAGE/JPEG" matches too.
    return renderings.contains(mime.toLower());
}
} // namespace

bool PasteboardFormats::isText(const QString& mime)
{
    return mime.startsWith(QLatin1String("text/"), Qt::CaseInsensitive)
        || mime.startsWith(QLatin1String("x-special/"), Qt::CaseInsensitive);
}

QStringList PasteboardFormats::saveOrder(const QStringList& offered)
{
    const bool png = offered.contains(kPng, Qt::CaseInsensitive);
    QStringList text, image, rest;
    for (const QString& f : offered) {
        if (isText(f))
            text.append(f);
        else if (f.compare(kPng, Qt::CaseInsensitive) == 0)
            image.append(f);
        else if (!(png && isRasterRendering(f)))
            rest.append(f);
    }
    // Example: [image/bmp, text/plain, image/png, application/x-foo] gives [text/plain, image/png,
    // application/x-foo]; image/bmp is dropped because png is offered.
    return text + image + rest;
}

QString PasteboardFormats::describe(const QString& mime, qint64 bytes)
{
    // 1572864 bytes prints as "image/png 1.5MB".
    return QStringLiteral("%1 %2MB").arg(mime).arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

PasteboardSave PasteboardFormats::fit(const PasteboardContents& contents, qint64 maxBytes)
{
    QStringList offered;
    for (const auto& f : contents.formats)
        offered.append(f.first);
    QSet<QString> kept;
    PasteboardSave out;
    out.ok = true;
    qint64 left = maxBytes;
    // A format too big is listed as left out, but later smaller ones may still use the budget:
    // with maxBytes 10, text 4 is kept (6 left), png 8 is left out, and rest 5 is kept (1 left).
    for (const QString& mime : saveOrder(offered)) {
        for (const auto& f : contents.formats) {
            if (f.first != mime)
                continue;
            if (f.second.size() > left) {
                out.leftOut.append(describe(mime, f.second.size()));
            } else {
                left -= f.second.size();
                kept.insert(mime);
            }
            break;
        }
    }
    // Rebuilding from the original list keeps the owner's order rather than saveOrder's.
    for (const auto& f : contents.formats)
        if (kept.contains(f.first))
            out.contents.formats.append(f);
    return out;
}
