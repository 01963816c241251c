#include "NumberNormalizer.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Replacement = std::pair<QString, QString>;

// Matched case-insensitively, in this order. The Latin ones are lower case, as the folded
// copy in applyTermFixes() expects.
const std::vector<Replacement>& termFixes()
{
    static const std::vector<Replacement> fixes{
        {QStringLiteral("cloud code"), QStringLiteral("Claude Code")},
        {QStringLiteral("code x"), QStringLiteral("Codex")},
        {QStringLiteral("git hub"), QStringLiteral("GitHub")},
        {QStringLiteral("type script"), QStringLiteral("TypeScript")},
        {QStringLiteral("java script"), QStringLiteral("JavaScript")},
        {QStringLiteral("node js"), QStringLiteral("Node.js")},
        {QStringLiteral("vs code"), QStringLiteral("VS Code")},
        {QStringLiteral("v s code"), QStringLiteral("VS Code")},
        {QStringLiteral("mongo db"), QStringLiteral("MongoDB")},
        {QStringLiteral("react native"), QStringLiteral("React Native")},
        {QStringLiteral("co pilot"), QStringLiteral("Copilot")},
        {QStringLiteral("chat gpt"), QStringLiteral("ChatGPT")},
        {QStringLiteral("油箱"), QStringLiteral("邮箱")},
        {QStringLiteral("关口"), QStringLiteral("端口")},
    };
    return fixes;
}

const QChar kDotWord = u'点';

struct SuffixForm {
    QString spoken; // what follows the dot word
    QString written;
};

// Each suffix as said plainly, after a space, and in capitals, in table order. "com" precedes
// "co", so 点com can never come out as .co followed by m.
const std::vector<SuffixForm>& suffixForms()
{
    static const std::vector<SuffixForm> forms = [] {
        const QStringList suffixes{
            QStringLiteral("com"), QStringLiteral("cn"),  QStringLiteral("net"),  QStringLiteral("org"),
            QStringLiteral("io"),  QStringLiteral("edu"), QStringLiteral("gov"),  QStringLiteral("co"),
            QStringLiteral("me"),  QStringLiteral("dev"), QStringLiteral("app"),  QStringLiteral("vip"),
            QStringLiteral("top"), QStringLiteral("tech"), QStringLiteral("xyz"), QStringLiteral("cc"),
        };
        std::vector<SuffixForm> f;
        for (const QString& x : suffixes) {
            const QString written = u'.' + x;
            f.push_back({x, written});
            f.push_back({u' ' + x, written});
            f.push_back({x.toUpper(), written});
        }
        return f;
    }();
    return forms;
}

// Replacing every occurrence of each form in turn, table order first, comes to the same as
// this single pass: a rewrite only turns one dot word into ".", which no other form can
// start or contain, so at each dot word the first form in table order that follows it wins.
QString writeDomainSuffixes(const QString& text)
{
    qsizetype dot = text.indexOf(kDotWord);
    if (dot < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (; dot >= 0; dot = text.indexOf(kDotWord, dot + 1)) {
        const QStringView after = QStringView(text).sliced(dot + 1);
        for (const SuffixForm& form : suffixForms()) {
            if (after.startsWith(form.spoken)) {
                out += QStringView(text).sliced(copied, dot - copied);
                out += form.written;
                copied = dot + 1 + form.spoken.size();
                break;
            }
        }
    }
    out += QStringView(text).sliced(copied);
    return out;
}

// The only characters outside ASCII that case-insensitive matching folds onto an ASCII
// letter: long s and the Kelvin sign.
QString asciiFolded(const QString& text)
{
    QString key = text;
    for (QChar& c : key) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + 0x20));
        else if (u == 0x017F)
            c = u's';
        else if (u == 0x212A)
            c = u'k';
    }
    return key;
}

// Each fix applied to the whole text in table order. A fix whose words do not occur (checked
// cheaply on a case-folded copy) is skipped; the copy is renewed after each fix that applied.
QString applyTermFixes(const QString& text)
{
    QString out = text;
    QString key = asciiFolded(out);
    for (const auto& [wrong, right] : termFixes()) {
        if (!key.contains(wrong))
            continue;
        out.replace(wrong, right, Qt::CaseInsensitive);
        key = asciiFolded(out);
    }
    return out;
}

// The ASCII digit a single spoken digit word stands for, or 0 when it is none.
char digitOf(QChar c)
{
    switch (c.unicode()) {
    case u'零': case u'〇': case u'洞': return '0';
    case u'一': case u'幺': return '1';
    case u'二': case u'两': return '2';
    case u'三': return '3';
    case u'四': return '4';
    case u'五': return '5';
    case u'六': return '6';
    case u'七': return '7';
    case u'八': return '8';
    case u'九': return '9';
    default: return 0;
    }
}

char digitOf(QStringView cluster)
{
    return cluster.size() == 1 ? digitOf(cluster.front()) : 0;
}

// A run that runs straight into 十 or 百 is the head of a counted number: 三点二十 is twenty
// past three, not "3.2" followed by 十.
bool countingUnit(QStringView cluster)
{
    return cluster == u"十" || cluster == u"百";
}

class DigitRuns {
public:
    explicit DigitRuns(const QString& text)
        : m_text(text)
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text);
        m_bounds.reserve(size_t(text.size()) + 1);
        m_bounds.push_back(0);
        for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary()) {
            if (b > m_bounds.back())
                m_bounds.push_back(b);
        }
    }

    QString rewrite() const
    {
        const qsizetype n = qsizetype(m_bounds.size()) - 1;
        QString out;
        out.reserve(m_text.size());
        QString run;
        qsizetype i = 0;
        while (i < n) {
            if (!digitOf(at(i))) {
                out += at(i);
                ++i;
                continue;
            }
            run.clear();
            int digits = 0;
            qsizetype j = i;
            while (j < n) {
                if (const char d = digitOf(at(j))) {
                    run += QLatin1Char(d);
                    ++digits;
                    ++j;
                } else if (at(j) == QStringView(&kDotWord, 1) && !run.isEmpty() && j + 1 < n
                           && digitOf(at(j + 1))) {
                    run += u'.';
                    ++j;
                } else {
                    break;
                }
            }
            const bool dotted = run.contains(u'.');
            bool convert = dotted || digits > 2 || (digits >= 1 && portContext(i));
            if (convert && j < n && countingUnit(at(j)))
                convert = false;
            out += convert ? QStringView(run) : span(i, j);
            i = j;
        }
        return out;
    }

private:
    QStringView at(qsizetype k) const { return span(k, k + 1); }

    QStringView span(qsizetype from, qsizetype to) const
    {
        return QStringView(m_text).sliced(m_bounds[size_t(from)], m_bounds[size_t(to)] - m_bounds[size_t(from)]);
    }

    // Whether a port word sits among the six characters before position i.
    bool portContext(qsizetype i) const
    {
        const QString before = span(std::max<qsizetype>(0, i - 6), i).toString().toLower();
        return before.contains(QStringLiteral("端口")) || before.contains(QStringLiteral("port"));
    }

    const QString& m_text;
    std::vector<qsizetype> m_bounds;
};

bool hasDigitWord(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return digitOf(c) != 0; });
}

} // namespace

QString NumberNormalizer::normalize(const QString& text)
{
    QString out = applyTermFixes(text);
    out.replace(QStringLiteral("艾特"), QStringLiteral("@"));
    out.replace(QStringLiteral("爱特"), QStringLiteral("@"));
    out = writeDomainSuffixes(out);
    if (!hasDigitWord(out))
        return out;
    return DigitRuns(out).rewrite();
}
