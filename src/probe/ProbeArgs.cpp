#include "ProbeArgs.h"

#include <cmath>
#include <limits>

std::optional<QString> ProbeArgs::arg(const QString& name) const
{
    const qsizetype i = m_args.indexOf(name);
    if (i < 0 || i + 1 >= m_args.size())
        return std::nullopt;
    return m_args.at(i + 1);
}

std::optional<qint64> ProbeArgs::parseInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate as a negative number so the minimum fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int d = c.unicode() - u'0';
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, d, &value))
            return std::nullopt;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<qint32> ProbeArgs::parseInt32(const QString& text)
{
    const auto v = parseInteger(text);
    if (!v || *v < std::numeric_limits<qint32>::min() || *v > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(*v);
}

std::optional<double> ProbeArgs::parseNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed() == text ? text.toDouble(&ok) : 0.0;
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}
