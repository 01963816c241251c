/*
 * Splits a byte stream into decoded lines: feed keeps a partial line in m_buf across calls, take
 * strips a trailing CR and decodes, and finish flushes the last unterminated line.
 */
#include "LineFramer.h"

#include "core/Log.h"

#include <QStringDecoder>

QStringList LineFramer::feed(const QByteArray& bytes)
{
    QStringList out;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', from);
        if (nl < 0) {
            if (!m_skipping)
                m_buf.append(bytes.constData() + from, bytes.size() - from);
            // Once a partial line passes kMaxLine it is dropped and m_skipping discards bytes
            // until the next newline, so the buffer stays bounded.
            if (m_buf.size() > kMaxLine) {
                Log::i(QStringLiteral("DIRECTOR %1 输出的一行超过 %2 字节,已丢弃").arg(m_label).arg(kMaxLine));
                m_buf.clear();
                m_skipping = true;
            }
            break;
        }
        // The newline ending a skipped line only ends the skipping; the fragment before it is
        // dropped.
        if (m_skipping) {
            m_skipping = false;
        } else {
            m_buf.append(bytes.constData() + from, nl - from);
            if (m_buf.size() > kMaxLine)
                Log::i(QStringLiteral("DIRECTOR %1 输出的一行超过 %2 字节,已丢弃").arg(m_label).arg(kMaxLine));
            else
                take(m_buf, out);
        }
        m_buf.clear();
        from = nl + 1;
    }
    return out;
}

QString LineFramer::finish()
{
    QStringList out;
    if (!m_skipping) {
        QByteArray rest = m_buf;
        while (!rest.isEmpty() && (rest.endsWith('\n') || rest.endsWith('\r')))
            rest.chop(1);
        take(rest, out);
    }
    m_buf.clear();
    m_skipping = false;
    return out.isEmpty() ? QString() : out.first();
}

void LineFramer::take(QByteArray line, QStringList& out)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return;
    // A fresh stateless decoder per line means a bad sequence in one line never affects the next.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(line);
    if (utf8.hasError()) {
        Log::i(QStringLiteral("DIRECTOR %1 输出的一行不是 UTF-8,已丢弃(%2 字节)").arg(m_label).arg(line.size()));
        return;
    }
    out.append(std::move(text));
}
