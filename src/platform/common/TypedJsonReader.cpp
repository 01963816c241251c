/*
 * Parses JSON text into QVariant by recursive descent over a raw pointer range: parse() builds a
 * reader, and value() dispatches on the first character to object(), array(), string(), literal()
 * or number(), each of which moves m_p past what it consumed. Any failure returns false up the
 * call chain, and fail() records a reason with the byte offset where parsing stopped. Depth grows
 * by one for each object or array entered and is checked in value(). After the top value only
 * whitespace may remain.
 */
#include "TypedJsonReader.h"

#include <QVariantList>
#include <QVariantMap>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Checked in value(): the top value is read at depth 0 and each enclosing object or array adds
// one, so a value that lies inside 257 containers is the first to fail.
constexpr int kMaxDepth = 256;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<QVariant> TypedJsonReader::parse(const QByteArray& text, QString* error)
{
    TypedJsonReader r(text);
    QVariant v;
    r.skipSpace();
    bool ok = r.value(v, 0);
    if (ok) {
        // Whitespace is skipped on both sides of the top value; anything else left over, as in "1
        // 2", is an error.
        r.skipSpace();
        if (r.m_p != r.m_end)
            ok = r.fail("trailing characters");
    }
    // On failure the partial value is dropped, and the message, such as "expected ':' at offset
    // 7", reaches the caller only when it passed an error string.
    if (!ok) {
        if (error)
            *error = r.m_error;
        return std::nullopt;
    }
    return v;
}

bool TypedJsonReader::fail(const char* why)
{
    // Keeps the first message recorded; a later call to fail() still returns false but does not
    // replace it.
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1 at offset %2").arg(QLatin1String(why)).arg(m_p - m_begin);
    return false;
}

void TypedJsonReader::skipSpace()
{
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
        ++m_p;
}

bool TypedJsonReader::literal(const char* word)
{
    const size_t n = std::strlen(word);
    // The length check comes first so memcmp never reads past m_end; "tru" at the end of the text
    // fails here instead of reading a fourth byte.
    if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
        return fail("unexpected character");
    m_p += n;
    return true;
}

bool TypedJsonReader::value(QVariant& out, int depth)
{
    if (depth > kMaxDepth)
        return fail("nested too deeply");
    if (m_p >= m_end)
        return fail("unexpected end");
    // For 't', 'f' and 'n' the result is set before literal() checks the rest of the word; if the
    // word is wrong the whole parse fails, so that value is never used.
    switch (*m_p) {
    case '{':
        return object(out, depth + 1);
    case '[':
        return array(out, depth + 1);
    case '"': {
        QString s;
        if (!string(s))
            return false;
        out = s;
        return true;
    }
    case 't':
        out = true;
        return literal("true");
    case 'f':
        out = false;
        return literal("false");
    case 'n':
        out = QVariant();
        return literal("null");
    default:
        // Anything else goes to number(), which reports "unexpected character" itself when the
        // text does not begin with a digit or a minus sign.
        return number(out);
    }
}

bool TypedJsonReader::object(QVariant& out, int depth)
{
    ++m_p; // {
    QVariantMap m;
    skipSpace();
    // An empty object is accepted only right after the brace; after a comma a key is required, so
    // {"a":1,} fails with "expected a key".
    if (m_p < m_end && *m_p == '}') {
        ++m_p;
        out = m;
        return true;
    }
    for (;;) {
        skipSpace();
        if (m_p >= m_end || *m_p != '"')
            return fail("expected a key");
        QString key;
        if (!string(key))
            return false;
        skipSpace();
        if (m_p >= m_end || *m_p != ':')
            return fail("expected ':'");
        ++m_p;
        skipSpace();
        QVariant v;
        if (!value(v, depth))
            return false;
        // insert() replaces, so with a duplicate key the last value written wins.
        m.insert(key, v);
        skipSpace();
        if (m_p < m_end && *m_p == ',') {
            ++m_p;
            continue;
        }
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            break;
        }
        return fail("expected ',' or '}'");
    }
    // An object whose only key is "$data" with a string value becomes the bytes that string
    // decodes to from base64; with any other key beside it, or a non-string value, it stays a map.
    const QVariant data = m.value(QStringLiteral("$data"));
    if (m.size() == 1 && data.typeId() == QMetaType::QString)
        out = QByteArray::fromBase64(data.toString().toLatin1());
    else
        out = m;
    return true;
}

bool TypedJsonReader::array(QVariant& out, int depth)
{
    ++m_p; // [
    QVariantList l;
    skipSpace();
    // As with objects, a trailing comma is refused: in [1,] the ']' reaches number() and fails as
    // an unexpected character.
    if (m_p < m_end && *m_p == ']') {
        ++m_p;
        out = l;
        return true;
    }
    for (;;) {
        skipSpace();
        QVariant v;
        if (!value(v, depth))
            return false;
        l.append(v);
        skipSpace();
        if (m_p < m_end && *m_p == ',') {
            ++m_p;
            continue;
        }
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            break;
        }
        return fail("expected ',' or ']'");
    }
    out = l;
    return true;
}

bool TypedJsonReader::string(QString& out)
{
    ++m_p; // opening quote
    // Characters are collected as UTF-8 bytes and decoded once at the closing quote; unescaped
    // bytes are copied through as they are, and escapes are appended in their UTF-8 form.
    QByteArray utf8;
    while (m_p < m_end) {
        const char c = *m_p++;
        if (c == '"') {
            out = QString::fromUtf8(utf8);
            return true;
        }
        // Raw bytes below 0x20, tabs and newlines included, must be escaped inside a string.
        if (static_cast<unsigned char>(c) < 0x20)
            return fail("control character in string");
        if (c != '\\') {
            utf8 += c;
            continue;
        }
        // A backslash as the last byte of the text leaves the loop and is reported as an
        // unterminated string.
        if (m_p >= m_end)
            break;
        const char e = *m_p++;
        switch (e) {
        case '"': utf8 += '"'; break;
        case '\\': utf8 += '\\'; break;
        case '/': utf8 += '/'; break;
        case 'b': utf8 += '\b'; break;
        case 'f': utf8 += '\f'; break;
        case 'n': utf8 += '\n'; break;
        case 'r': utf8 += '\r'; break;
        case 't': utf8 += '\t'; break;
        case 'u': {
            // Reads exactly four hex digits and advances m_p only on success, so a failed attempt
            // leaves the position unchanged.
            auto read4 = [this](uint& cp) {
                if (m_end - m_p < 4)
                    return false;
                cp = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigit(m_p[i]);
                    if (d < 0)
                        return false;
                    cp = cp * 16 + uint(d);
                }
                m_p += 4;
                return true;
            };
            uint cp = 0;
            if (!read4(cp))
                return fail("bad \\u escape");
            if (cp >= 0xD800 && cp < 0xDC00 && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
                const char* save = m_p;
                m_p += 2;
                uint low = 0;
                if (read4(low) && low >= 0xDC00 && low < 0xE000)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                else
                    m_p = save;
            }
            if (cp >= 0xD800 && cp < 0xE000)
                cp = 0xFFFD; // a lone surrogate has no UTF-8 form
            const char32_t c32 = char32_t(cp);
            // The code point goes through a one-character UCS-4 string to get its UTF-8 bytes.
            utf8 += QString::fromUcs4(&c32, 1).toUtf8();
            break;
        }
        default:
            return fail("bad escape");
        }
    }
    return fail("unterminated string");
}

bool TypedJsonReader::number(QVariant& out)
{
    // Scans a loose run of digits, '.', 'e', 'E', '+' and '-' and leaves validation to Qt's
    // conversions; "1-2" is taken whole and then rejected as a bad number.
    const char* start = m_p;
    bool isDouble = false;
    if (m_p < m_end && *m_p == '-')
        ++m_p;
    if (m_p >= m_end || !(*m_p >= '0' && *m_p <= '9'))
        return fail("unexpected character");
    while (m_p < m_end && ((*m_p >= '0' && *m_p <= '9') || *m_p == '.' || *m_p == 'e' || *m_p == 'E' || *m_p == '+' || *m_p == '-')) {
        // Any '.', 'e' or 'E' makes the value a double even when it is whole, so "3.0" and "3e0"
        // stay doubles while "3" becomes a qint64.
        if (*m_p == '.' || *m_p == 'e' || *m_p == 'E')
            isDouble = true;
        ++m_p;
    }
    const QByteArray text(start, m_p - start);
    bool ok = false;
    if (!isDouble) {
        const qlonglong i = text.toLongLong(&ok);
        if (ok) {
            out = qint64(i);
            return true;
        }
        // Beyond 64 bits: keep the magnitude as a double rather than refuse the file.
    }
    // For example 18446744073709551616 overflows toLongLong and is read here as a double of about
    // 1.8446744e19.
    const double d = text.toDouble(&ok);
    if (!ok)
        return fail("bad number");
    out = d;
    return true;
}
