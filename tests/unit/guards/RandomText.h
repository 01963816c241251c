#pragma once
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Hostile text for the pure text functions: lone surrogates (raw and decoded from broken
// UTF-8), stacked combining marks, emoji joiner sequences, odd spaces, case traps, and the
// words the functions react to, so that every rule gets exercised.
class RandomText {
public:
    explicit RandomText(quint32 seed) : m_rng(seed) {}

    QString next(int maxPieces)
    {
        QString s;
        const int pieces = int(m_rng.bounded(maxPieces + 1));
        for (int i = 0; i < pieces; ++i)
            s += piece();
        return s;
    }

    // Text close to base: a few pieces inserted, some cut out.
    QString mutate(const QString& base)
    {
        QString s = base;
        const int edits = int(m_rng.bounded(4));
        for (int e = 0; e < edits; ++e) {
            const qsizetype at = s.isEmpty() ? 0 : qsizetype(m_rng.bounded(quint32(s.size() + 1)));
            if (m_rng.bounded(2) && !s.isEmpty())
                s.remove(at, qsizetype(m_rng.bounded(4)));
            else
                s.insert(at, piece());
        }
        return s;
    }

    quint32 bounded(quint32 n) { return m_rng.bounded(n); }

private:
    QString piece()
    {
        static const QStringList words{
            QStringLiteral("点"), QStringLiteral("十"), QStringLiteral("百"), QStringLiteral("端口"),
            QStringLiteral("port"), QStringLiteral("艾特"), QStringLiteral("点com"), QStringLiteral("点 cn"),
            QStringLiteral("cloud code"), QStringLiteral("Code X"), QStringLiteral("关口"),
            QStringLiteral("你"), QStringLiteral("您"), QStringLiteral("我"), QStringLiteral("咱们"),
            QStringLiteral("第二"), QStringLiteral("不对"), QStringLiteral("请告诉我"), QStringLiteral("哈哈"),
            QStringLiteral("  "), QStringLiteral("\n"), QStringLiteral("\u3000"), QStringLiteral("\u212A"),
            QStringLiteral("\u0130"), QStringLiteral("e\u0301"), QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"),
            QStringLiteral("\U0001F44D\U0001F3FD"), QStringLiteral("\U0001F1E8\U0001F1F3"), QStringLiteral("\U00020000"),
        };
        static const QString digitWords = QStringLiteral("零〇洞一幺二两三四五六七八九");
        static const QByteArray brokenUtf8[] = {"\xED\xA0\x80", "\xED\xBF\xBF", "\xC0\xAF", "\xFF", "\xE4\xB8", "\xF0\x9F\x98"};

        switch (m_rng.bounded(9)) {
        case 0:
            return words[qsizetype(m_rng.bounded(quint32(words.size())))];
        case 1:
            return QString(digitWords[qsizetype(m_rng.bounded(quint32(digitWords.size())))]);
        case 2: // lone surrogate half
            return QString(QChar(char16_t(0xD800 + m_rng.bounded(0x800))));
        case 3: // a run of combining marks, possibly with nothing to sit on
        {
            QString s;
            for (int k = int(m_rng.bounded(6)); k >= 0; --k)
                s += QChar(char16_t(0x0300 + m_rng.bounded(0x70)));
            return s;
        }
        case 4:
            return QString::fromUtf8(brokenUtf8[m_rng.bounded(6)]);
        case 5:
            return QString(QChar(char16_t(u'a' + m_rng.bounded(26))));
        case 6: // common CJK
            return QString(QChar(char16_t(0x4E00 + m_rng.bounded(0x5200))));
        case 7: // anywhere in the code space, surrogates and non-characters included
        {
            const char32_t cp = m_rng.bounded(0x110000);
            return QString::fromUcs4(&cp, 1);
        }
        default:
            return QStringLiteral(" ");
        }
    }

    QRandomGenerator m_rng;
};
