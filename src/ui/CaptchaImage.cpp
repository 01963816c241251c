#include "CaptchaImage.h"

#include <QBuffer>
#include <QImageReader>

namespace CaptchaImage {

namespace {
// Raster formats only: a vector picture could ask for any amount of work to draw.
bool rasterFormat(const QByteArray& format)
{
    static const QList<QByteArray> allowed = {"png", "jpeg", "jpg", "gif", "bmp", "webp"};
    return allowed.contains(format.toLower());
}

Decoded refuse(const QString& why)
{
    return Decoded{QImage(), why};
}
} // namespace

Decoded decode(const QString& base64)
{
    if (base64.size() > kMaxBase64)
        return refuse(QStringLiteral("base64 too long (%1 chars)").arg(base64.size()));
    QString text = base64;
    if (text.startsWith(QLatin1String("data:"))) {
        const qsizetype comma = text.indexOf(u',');
        if (comma < 0)
            return refuse(QStringLiteral("data URL without a comma"));
        text = text.mid(comma + 1);
    }
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u' ' || c == u'\t')
            continue;
        if (c.unicode() > 0x7f)
            return refuse(QStringLiteral("not base64"));
        ascii.append(char(c.unicode()));
    }
    if (ascii.isEmpty())
        return refuse(QStringLiteral("empty"));
    const auto bytes = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.isEmpty())
        return refuse(QStringLiteral("not base64"));

    QByteArray data = bytes.decoded;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return refuse(QStringLiteral("not a picture"));
    if (!rasterFormat(reader.format()))
        return refuse(QStringLiteral("format %1 not taken").arg(QString::fromLatin1(reader.format())));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse(QStringLiteral("no size in the header"));
    if (size.width() > kMaxSide || size.height() > kMaxSide || qint64(size.width()) * size.height() > kMaxPixels)
        return refuse(QStringLiteral("too large (%1x%2)").arg(size.width()).arg(size.height()));
    QImage image = reader.read();
    if (image.isNull())
        return refuse(QStringLiteral("unreadable: %1").arg(reader.errorString()));
    return Decoded{image, QString()};
}

} // namespace CaptchaImage
