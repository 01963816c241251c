/*
 * Decides whether a polished rewrite of a transcript may replace the raw text. accept() trims the
 * rewrite and rejects it on a change of script, a refusal-like reply, low character overlap, a
 * repeating loop or a failed safety check. The safety check catches a lost enumeration, a rewrite
 * that is too short or a swapped pronoun. Text made only of standalone code units is handled per
 * code unit, while other text is case-folded, NFC-composed and split into grapheme clusters.
 * Phrase lookups use PhraseSet bitmasks, built once per phrase list.
 */
#include "PolishGuards.h"

#include "core/TextLength.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <bitset>
#include <vector>

namespace {

// Code units that are a whole character on their own and are already in composed form,
// with no case mapping beyond A-Z and full-width A-Z: ASCII, CJK ideographs and punctuation,
// full-width forms, general punctuation and Latin-1 symbols, the bulk of a Chinese transcript.
// Text made only of these needs no segmentation, normalisation or Unicode case tables.
bool standsAlone(char16_t u)
{
    return (u >= 0x20 && u < 0x7F) || u == u'\n' || u == u'\t' || (u >= 0x4E00 && u <= 0x9FFF)
        || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x3000 && u <= 0x3029) || (u >= 0x3030 && u <= 0x303F)
        || (u >= 0xFF01 && u <= 0xFF60) || (u >= 0x2010 && u <= 0x2027) || (u >= 0xA0 && u <= 0xBF)
        || u == 0xD7 || u == 0xF7;
}

bool plain(QStringView text)
{
    // Built once for all 65536 code units, so each lookup is a single bit test. Lone surrogates
    // fall outside every range, so text containing one is never plain.
    static const std::bitset<0x10000> table = [] {
        std::bitset<0x10000> t;
        for (char32_t u = 0; u < 0x10000; ++u)
            t[u] = standsAlone(char16_t(u));
        return t;
    }();
    return std::all_of(text.begin(), text.end(), [](QChar c) { return table.test(c.unicode()); });
}

char16_t plainLower(char16_t u)
{
    // Shifts ASCII and full-width capitals by 0x20, for example U+FF21 to U+FF41.
    return (u >= u'A' && u <= u'Z') || (u >= 0xFF21 && u <= 0xFF3A) ? char16_t(u + 0x20) : u;
}

// Visits the grapheme clusters of text in order.
template <typename F>
void forEachCluster(QStringView text, F&& visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each slice runs from the previous boundary to the current one; empty slices are skipped.
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start)
            visit(text.sliced(start, end - start));
        start = end;
    }
}

qsizetype charCount(const QString& text)
{
    // In plain text code units and characters coincide, so the code-unit size is the count.
    return plain(text) ? text.size() : graphemeCount(text);
}

// Canonically equivalent spellings must count as the same character.
QString composed(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// The characters of texts as integers, so that they compare cheaply: a character of one
// code point is that code point, a longer one gets a number above the code space. Equal
// characters get equal numbers across all texts given to one object.
class CharIds {
public:
    std::vector<int> of(const QString& text, bool lowerCase = false)
    {
        std::vector<int> ids;
        ids.reserve(size_t(text.size()));
        // Case folding differs by path: the plain path lowers only A-Z and full-width A-Z, while
        // the other path uses toLower() before composing.
        if (plain(text)) {
            for (QChar c : text)
                ids.push_back(lowerCase ? plainLower(c.unicode()) : c.unicode());
            return ids;
        }
        const QString canonical = composed(lowerCase ? text.toLower() : text);
        forEachCluster(canonical, [&](QStringView c) { ids.push_back(idOf(c)); });
        return ids;
    }

private:
    int idOf(QStringView c)
    {
        if (c.size() == 1)
            return c.front().unicode();
        if (c.size() == 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
            return int(QChar::surrogateToUcs4(c[0], c[1]));
        const QString key = c.toString();
        auto it = m_longer.constFind(key);
        if (it != m_longer.cend())
            return it.value();
        // Ids from 0x110000 upward are handed out in first-seen order and live only in this
        // object, so two texts must go through the same CharIds to compare.
        const int id = 0x110000 + int(m_longer.size());
        m_longer.insert(key, id);
        return id;
    }

    QHash<QString, int> m_longer;
};

double overlapOf(const QString& raw, const QString& polished)
{
    if (polished.isEmpty())
        return 1.0;
    CharIds ids;
    // Both texts share one CharIds, so their multi-unit clusters get matching ids.
    const std::vector<int> known = ids.of(raw, true);
    const std::vector<int> chars = ids.of(polished, true);
    if (chars.empty())
        return 1.0;
    std::bitset<0x10000> inBmp;
    std::vector<int> beyond;
    // BMP characters go into a bitset, and the rest are sorted for binary search.
    for (int c : known) {
        if (c < 0x10000)
            inBmp.set(size_t(c));
        else
            beyond.push_back(c);
    }
    std::sort(beyond.begin(), beyond.end());
    // Counts the polished characters, repeats included, that appear anywhere in raw, ignoring
    // order. Example: raw "你好" and polished "你们好" give 2/3 ≈ 0.67. An empty rewrite scores 1.0.
    const auto shared = std::count_if(chars.cbegin(), chars.cend(), [&](int c) {
        return c < 0x10000 ? inBmp.test(size_t(c)) : std::binary_search(beyond.cbegin(), beyond.cend(), c);
    });
    return double(shared) / double(chars.size());
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A valid pair is skipped as one unit; any other surrogate, high or low, is lone.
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
            // Lone halves become U+FFFD, so the length stays the same.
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
    // The cleaned copy is searched only when raw is malformed, so well-formed text is searched
    // once.
    return hasLoneSurrogate(raw) && re.match(withoutLoneSurrogates(raw)).hasMatch();
}

// Finds which of a few short phrases occur in a text in one pass, however long the text.
class PhraseSet {
public:
    // politeYou: read 您 and 妳 as 你 in the text, as pronoun tracking wants.
    explicit PhraseSet(const QStringList& phrases, bool politeYou = false)
        : m_phrases(phrases)
        , m_politeYou(politeYou)
    {
        // Up to 32 phrases, one bit each of a quint32. m_firsts holds each phrase's first code
        // unit, so most positions are rejected with one bit test.
        Q_ASSERT(phrases.size() <= 32);
        for (const QString& p : phrases)
            m_firsts.set(p.front().unicode());
    }

    // Bit i is set when phrase i occurs.
    quint32 found(QStringView text) const
    {
        // With exactly 32 phrases a shift by 32 would be undefined, so the full mask is spelled
        // out. The scan stops early once every phrase is found.
        const quint32 all = m_phrases.size() == 32 ? ~0u : (1u << m_phrases.size()) - 1;
        quint32 bits = 0;
        for (qsizetype i = 0; i < text.size() && bits != all; ++i) {
            if (!m_firsts.test(readAs(text[i]).unicode()))
                continue;
            for (qsizetype k = 0; k < m_phrases.size(); ++k) {
                // Phrases already found are not tested again.
                if (!(bits & (1u << k)) && matchesAt(text, i, m_phrases[k]))
                    bits |= 1u << k;
            }
        }
        return bits;
    }

    QStringList pick(quint32 bits) const
    {
        QStringList out;
        // Phrases come back in list order, the same order as their bits.
        for (qsizetype k = 0; k < m_phrases.size(); ++k) {
            if (bits & (1u << k))
                out.append(m_phrases[k]);
        }
        return out;
    }

private:
    // Only the text is mapped; the phrases themselves are compared as written.
    QChar readAs(QChar c) const { return m_politeYou && (c == u'您' || c == u'妳') ? QChar(u'你') : c; }

    bool matchesAt(QStringView text, qsizetype at, const QString& phrase) const
    {
        if (text.size() - at < phrase.size())
            return false;
        for (qsizetype j = 0; j < phrase.size(); ++j) {
            if (readAs(text[at + j]) != phrase[j])
                return false;
        }
        return true;
    }

    QStringList m_phrases;
    bool m_politeYou;
    std::bitset<0x10000> m_firsts;
};

const PhraseSet& refusals()
{
    static const PhraseSet set(PolishGuards::refusalPhrases());
    return set;
}

const PhraseSet& markers()
{
    static const PhraseSet set(PolishGuards::enumerationMarkers());
    return set;
}

const PhraseSet& pronouns()
{
    // Bits 0 to 4 stand for these pronouns in this order, and 您 or 妳 in the text count as 你.
    static const PhraseSet set({QStringLiteral("你"), QStringLiteral("他"), QStringLiteral("她"),
                                QStringLiteral("咱们"), QStringLiteral("大家")},
                               true);
    return set;
}

bool containsRefusalPhrase(const QString& text)
{
    return refusals().found(text) != 0;
}

bool divergedBy(double o, qsizetype rawLength, qsizetype polishedLength)
{
    // Rejects low overlap outright, or moderate overlap when the rewrite grew past one and a half
    // times the raw length plus 12. Example: with raw 20 and overlap 0.6, a polished length of 43
    // exceeds 20 + 10 + 12 = 42 and is rejected, while 42 passes.
    return o < 0.55 || (o < 0.7 && polishedLength > rawLength + rawLength / 2 + 12);
}

bool switchedScript(const QString& raw, const QString& polished)
{
    // Applies only when raw has at least 4 Han characters and the rewrite keeps fewer than half of
    // them. Example: 10 Han in raw, 2 in the rewrite and 6 Latin letters gives true, since h < 12
    // and 6 > 5.
    const int h = PolishGuards::hanCount(raw);
    if (h < 4 || PolishGuards::hanCount(polished) >= h / 2)
        return false;
    const int l = PolishGuards::latinCount(polished);
    return (h < 12 && l > 5) || (h >= 12 && l >= h / 2);
}

QString sortedList(QStringList items)
{
    // Sorting makes the reason independent of phrase order, giving for example ["他", "你"].
    std::sort(items.begin(), items.end());
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'"' + items[i] + u'"';
    }
    return out + u']';
}

PolishGuards::SafeCheck checkSafety(const QString& raw, const QString& polished, qsizetype rawLength,
                                    qsizetype polishedLength)
{
    if (polished.isEmpty())
        return {false, QStringLiteral("empty")};

    // Every enumeration marker in raw must survive in the rewrite.
    const quint32 listedInRaw = markers().found(raw);
    if (listedInRaw) {
        const quint32 dropped = listedInRaw & ~markers().found(polished);
        if (dropped) {
            // dropped & -dropped isolates the lowest set bit, so the reason names the earliest
            // missing marker in list order.
            const QString first = markers().pick(dropped & -dropped).front();
            return {false, QStringLiteral("lost_enum(") + first + u')'};
        }
    }

    // A raw text that corrects itself may shrink a lot, so the floor drops from 0.55 to 0.2 of the
    // raw length. Example: with raw 40, a rewrite of 21 fails without a correction word (21 < 22)
    // and passes with one (limit 8).
    const double floorRatio = mentionsCorrection(raw) ? 0.2 : 0.55;
    if (double(polishedLength) < floorRatio * double(rawLength))
        return {false, QStringLiteral("too_short(in=%1/out=%2)").arg(rawLength).arg(polishedLength)};

    const quint32 before = pronouns().found(raw);
    const quint32 after = pronouns().found(polished);
    const quint32 lost = before & ~after;
    const quint32 gained = after & ~before;
    // Only a swap is rejected, meaning one pronoun lost while another appears; a plain drop or
    // addition passes this step.
    if (lost && gained)
        return {false, QStringLiteral("pronoun_swapped(") + sortedList(pronouns().pick(lost)) + QStringLiteral("->")
                           + sortedList(pronouns().pick(gained)) + u')'};

    // A gained pronoun while 我 vanished is read as the speaker being turned into someone else.
    if (gained && raw.contains(u'我') && !polished.contains(u'我'))
        return {false, QStringLiteral("wo_swapped_to(") + sortedList(pronouns().pick(gained)) + u')'};

    return {};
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
    // The fast path counts ASCII letters directly, since plain text has no combining marks.
    if (plain(text))
        return int(std::count_if(text.begin(), text.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        }));
    // Characters compare as strings: a letter carrying a mark that does not compose with it
    // still sorts inside the range, unless the letter is z or Z.
    const QString canonical = composed(text.toString());
    int n = 0;
    // Example: e followed by U+0301 composes to U+00E9, whose first unit lies above z, so it is
    // not counted.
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
    return overlapOf(raw, polished);
}

bool looksLikeRefusal(const QString& raw, const QString& polished)
{
    // Uses the same 0.5 threshold that accept() applies.
    return containsRefusalPhrase(polished) && overlap(raw, polished) < 0.5;
}

bool diverged(const QString& raw, const QString& polished)
{
    return divergedBy(overlap(raw, polished), charCount(raw), charCount(polished));
}

bool looksRepetitive(const QString& text)
{
    CharIds ids;
    const std::vector<int> c = ids.of(text);
    const size_t n = c.size();
    // Texts under 12 characters are never flagged, and the comparison is case-sensitive.
    if (n < 12)
        return false;
    // Blocks are short and usually differ at once; a plain loop beats a library call here.
    const auto sameBlock = [&c](size_t a, size_t b, size_t len) {
        for (size_t k = 0; k < len; ++k) {
            if (c[a + k] != c[b + k])
                return false;
        }
        return true;
    };
    // For each block length from 2 to 8, counts how many times the block at i repeats back to
    // back. Four or more copies are flagged if they cover more than 7 characters of a short text
    // or at least half of a longer one. Example: twelve 哈 at L=2 give six copies covering 12 > 7.
    for (size_t L = 2; L <= 8 && n >= 2 * L; ++L) {
        size_t i = 0;
        while (i + 2 * L <= n) {
            // A block made only of spaces is never treated as a loop.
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
            // After a repeated run the scan jumps past it; otherwise it moves on by one character.
            i += count >= 2 ? L * count : 1;
        }
    }
    return false;
}

QSet<QString> strictPronouns(const QString& text)
{
    const QStringList found = pronouns().pick(pronouns().found(text));
    return QSet<QString>(found.cbegin(), found.cend());
}

SafeCheck validateSafeCode(const QString& raw, const QString& polished)
{
    // Lengths are counted in characters, not code units.
    return checkSafety(raw, polished, charCount(raw), charCount(polished));
}

std::optional<QString> accept(const QString& raw, const QString& polished)
{
    // Every check uses the trimmed rewrite, and the trimmed text is what is returned.
    const QString p = polished.trimmed();
    if (p.isEmpty())
        return std::nullopt;
    if (switchedScript(raw, p))
        return std::nullopt;
    // The overlap and both lengths are computed once and reused by the later checks.
    const double o = overlap(raw, p);
    if (containsRefusalPhrase(p) && o < 0.5)
        return std::nullopt;
    const qsizetype rawLength = charCount(raw);
    const qsizetype polishedLength = charCount(p);
    if (divergedBy(o, rawLength, polishedLength))
        return std::nullopt;
    if (looksRepetitive(p))
        return std::nullopt;
    if (!checkSafety(raw, p, rawLength, polishedLength).ok)
        return std::nullopt;
    return p;
}

} // namespace PolishGuards
