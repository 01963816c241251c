#include "PolishGuards.h"

#include "core/TextLength.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

// Visits the grapheme clusters of text in order.
template <typename F>
void forEachCluster(QStringView text, F&& visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            visit(text.sliced(start, end - start));
        start = end;
    }
}

// Gives each distinct cluster a number so that clusters compare as integers: a single code
// point is its own number, longer clusters get numbers above the code space. The strings
// passed to of() must outlive the object.
class ClusterIds {
public:
    std::vector<int> of(QStringView text)
    {
        std::vector<int> ids;
        ids.reserve(size_t(text.size()));
        forEachCluster(text, [&](QStringView c) { ids.push_back(idOf(c)); });
        return ids;
    }

private:
    int idOf(QStringView c)
    {
        if (c.size() == 1)
            return c.front().unicode();
        if (c.size() == 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
            return int(QChar::surrogateToUcs4(c[0], c[1]));
        auto it = m_longer.constFind(c);
        if (it != m_longer.cend())
            return it.value();
        const int id = 0x110000 + int(m_longer.size());
        m_longer.insert(c, id);
        return id;
    }

    QHash<QStringView, int> m_longer;
};

// Canonically equivalent spellings must count as the same character.
QString composed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// The regex engine refuses to search malformed UTF-16 at all, which would hide a correction
// word elsewhere in the text.
QString withoutLoneSurrogates(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append(c);
            out.append(text[++i]);
        } else {
            out.append(c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c);
        }
    }
    return out;
}

bool mentionsCorrection(const QString& raw)
{
    const QRegularExpression& re = PolishGuards::correctionRE();
    if (re.match(raw).hasMatch())
        return true;
    return hasLoneSurrogate(raw) && re.match(withoutLoneSurrogates(raw)).hasMatch();
}

bool containsRefusalPhrase(const QString& text)
{
    const QStringList& phrases = PolishGuards::refusalPhrases();
    return std::any_of(phrases.cbegin(), phrases.cend(),
                       [&text](const QString& phrase) { return text.contains(phrase); });
}

bool divergedBy(double o, qsizetype rawLength, qsizetype polishedLength)
{
    return o < 0.55 || (o < 0.7 && polishedLength > rawLength + rawLength / 2 + 12);
}

bool switchedScript(const QString& raw, const QString& polished)
{
    const int h = PolishGuards::hanCount(raw);
    if (h < 4 || PolishGuards::hanCount(polished) >= h / 2)
        return false;
    const int l = PolishGuards::latinCount(polished);
    return (h < 12 && l > 5) || (h >= 12 && l >= h / 2);
}

QString sortedList(const QSet<QString>& set)
{
    QStringList items(set.cbegin(), set.cend());
    std::sort(items.begin(), items.end());
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'"' + items[i] + u'"';
    }
    return out + u']';
}

} // namespace

namespace PolishGuards {

const QStringList& refusalPhrases()
{
    static const QStringList phrases{
        QStringLiteral("请提供"),   QStringLiteral("想表达的内容"), QStringLiteral("实际想表达"),
        QStringLiteral("我没有理解"), QStringLiteral("无法理解"),   QStringLiteral("请重新说"),
        QStringLiteral("请说得"),   QStringLiteral("没有听清"),   QStringLiteral("请输入您"),
        QStringLiteral("需要您提供"), QStringLiteral("请告诉我"),
    };
    return phrases;
}

const QStringList& enumerationMarkers()
{
    static const QStringList markers{
        QStringLiteral("第一"), QStringLiteral("第二"), QStringLiteral("第三"), QStringLiteral("第四"),
        QStringLiteral("第五"), QStringLiteral("首先"), QStringLiteral("其次"), QStringLiteral("再次"),
    };
    return markers;
}

const QRegularExpression& correctionRE()
{
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral("不对|不是|说错|搞错|弄错|应该是|改成|不去"));
        Q_ASSERT(r.isValid());
        r.optimize();
        return r;
    }();
    return re;
}

int hanCount(QStringView text)
{
    // Both blocks lie in the BMP, so no surrogate half can fall inside them.
    int n = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF))
            ++n;
    }
    return n;
}

int latinCount(QStringView text)
{
    // Characters compare as strings: a letter carrying a mark that does not compose with it
    // still sorts inside the range, unless the letter is z or Z.
    const QString canonical = composed(text.toString());
    int n = 0;
    forEachCluster(canonical, [&n](QStringView c) {
        const char16_t first = c.front().unicode();
        const bool inside = (first >= u'a' && first < u'z') || (first >= u'A' && first < u'Z');
        const bool bareZ = c.size() == 1 && (first == u'z' || first == u'Z');
        if (inside || bareZ)
            ++n;
    });
    return n;
}

double overlap(const QString& raw, const QString& polished)
{
    if (polished.isEmpty())
        return 1.0;
    const QString lowerRaw = composed(raw.toLower());
    const QString lowerPolished = composed(polished.toLower());
    ClusterIds ids;
    std::vector<int> known = ids.of(lowerRaw);
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    const std::vector<int> chars = ids.of(lowerPolished);
    if (chars.empty())
        return 1.0;
    const auto shared = std::count_if(chars.cbegin(), chars.cend(), [&known](int c) {
        return std::binary_search(known.cbegin(), known.cend(), c);
    });
    return double(shared) / double(chars.size());
}

bool looksLikeRefusal(const QString& raw, const QString& polished)
{
    return containsRefusalPhrase(polished) && overlap(raw, polished) < 0.5;
}

bool diverged(const QString& raw, const QString& polished)
{
    return divergedBy(overlap(raw, polished), graphemeCount(raw), graphemeCount(polished));
}

bool looksRepetitive(const QString& text)
{
    const QString canonical = composed(text);
    ClusterIds ids;
    const std::vector<int> c = ids.of(canonical);
    const size_t n = c.size();
    if (n < 12)
        return false;
    const auto sameBlock = [&c](size_t a, size_t b, size_t len) {
        return std::equal(c.begin() + a, c.begin() + a + len, c.begin() + b);
    };
    for (size_t L = 2; L <= 8 && n >= 2 * L; ++L) {
        size_t i = 0;
        while (i + 2 * L <= n) {
            if (std::all_of(c.begin() + i, c.begin() + i + L, [](int ch) { return ch == ' '; })) {
                ++i;
                continue;
            }
            size_t count = 1;
            while (i + (count + 1) * L <= n && sameBlock(i, i + count * L, L))
                ++count;
            if (count >= 4) {
                const size_t covered = L * count;
                if ((n < 16 && covered > 7) || (n >= 16 && covered >= n / 2))
                    return true;
            }
            i += count >= 2 ? L * count : 1;
        }
    }
    return false;
}

QSet<QString> strictPronouns(const QString& text)
{
    static const QStringList tracked{QStringLiteral("你"), QStringLiteral("他"), QStringLiteral("她"),
                                     QStringLiteral("咱们"), QStringLiteral("大家")};
    QString t = text;
    t.replace(u'您', u'你');
    t.replace(u'妳', u'你');
    QSet<QString> found;
    for (const QString& p : tracked) {
        if (t.contains(p))
            found.insert(p);
    }
    return found;
}

SafeCheck validateSafeCode(const QString& raw, const QString& polished)
{
    if (polished.isEmpty())
        return {false, QStringLiteral("empty")};

    for (const QString& marker : enumerationMarkers()) {
        if (raw.contains(marker) && !polished.contains(marker))
            return {false, QStringLiteral("lost_enum(") + marker + u')'};
    }

    const double floorRatio = mentionsCorrection(raw) ? 0.2 : 0.55;
    const qsizetype rawLength = graphemeCount(raw);
    const qsizetype polishedLength = graphemeCount(polished);
    if (double(polishedLength) < floorRatio * double(rawLength))
        return {false, QStringLiteral("too_short(in=%1/out=%2)").arg(rawLength).arg(polishedLength)};

    const QSet<QString> before = strictPronouns(raw);
    const QSet<QString> after = strictPronouns(polished);
    const QSet<QString> lost = QSet<QString>(before).subtract(after);
    const QSet<QString> gained = QSet<QString>(after).subtract(before);
    if (!lost.isEmpty() && !gained.isEmpty())
        return {false, QStringLiteral("pronoun_swapped(") + sortedList(lost) + QStringLiteral("->")
                           + sortedList(gained) + u')'};

    if (raw.contains(u'我') && !polished.contains(u'我') && !gained.isEmpty())
        return {false, QStringLiteral("wo_swapped_to(") + sortedList(gained) + u')'};

    return {};
}

std::optional<QString> accept(const QString& raw, const QString& polished)
{
    const QString p = polished.trimmed();
    if (p.isEmpty())
        return std::nullopt;
    if (switchedScript(raw, p))
        return std::nullopt;
    const double o = overlap(raw, p);
    if (containsRefusalPhrase(p) && o < 0.5)
        return std::nullopt;
    if (divergedBy(o, graphemeCount(raw), graphemeCount(p)))
        return std::nullopt;
    if (looksRepetitive(p))
        return std::nullopt;
    if (!validateSafeCode(raw, p).ok)
        return std::nullopt;
    return p;
}

} // namespace PolishGuards
