/*
 * Tests the guards that decide whether a polished rewrite of dictated text is kept. accept returns
 * the trimmed polished text or nothing. Each table row also asks every named check whether it
 * fires: refusal wording, divergence from the raw text, repetition, and validateSafeCode with its
 * reason. That pins down which guard caused each rejection. The supporting counters (Han and Latin
 * characters, overlap, pronoun sets) get their own edge cases. Random text checks the invariants
 * that must hold on any input.
 */
#include "engines/PolishGuards.h"
#include "RandomText.h"

#include <QTest>

namespace {

// Builds a string of the unit repeated the given number of times.
QString rep(const QString& unit, int times)
{
    return unit.repeated(times);
}

} // namespace

class PolishGuardsTest : public QObject {
    Q_OBJECT

private slots:
    // raw, polished -> the accepted text (null when rejected), which of the named guards fire
    // on the trimmed text, and the content-safety reason. A rejected row where no named guard
    // fires can only have been the script switch.
    void accept_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("polished");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("fires");
        QTest::addColumn<QString>("reason");
        // A null QString marks a rejection. accept tells it apart from an accepted empty string
        // with isNull.
        const QString rejected;
        const QStringList none;
        const QStringList safe{QStringLiteral("safe")};

        QTest::newRow("empty") << u"今天开会"_qs << QString() << rejected << safe << u"empty"_qs;
        QTest::newRow("whitespace only") << u"今天开会"_qs << u" \n\t\u3000"_qs << rejected << safe << u"empty"_qs;

        // Script switch: 10 Han in raw, 3 in the output.
        QTest::newRow("script: 6 latin of 10 han") << u"今天天气真的非常不错a"_qs << u"天气真aaaaaa"_qs << rejected << none << QString();
        QTest::newRow("script: 5 latin of 10 han") << u"今天天气真的非常不错a"_qs << u"天气真aaaaa"_qs << u"天气真aaaaa"_qs << none << QString();
        // From 12 Han on, the bar is half the Han count (7 of 14).
        QTest::newRow("script: 6 latin of 14 han") << u"今天天气真的非常不错的呀朋友a"_qs << u"天气真aaaaaa"_qs << u"天气真aaaaaa"_qs << none << QString();
        QTest::newRow("script: 7 latin of 14 han") << u"今天天气真的非常不错的呀朋友a"_qs << u"天气真aaaaaaa"_qs << rejected << none << QString();
        // The output is 8 Latin letters in both rows. With 3 Han characters in raw the script
        // check does not apply; with 4 it does and rejects.
        QTest::newRow("script: 3 han never checked") << u"谢谢啦abcdefgh"_qs << u"abcdefgh"_qs << u"abcdefgh"_qs << none << QString();
        QTest::newRow("script: 4 han checked") << u"谢谢老板abcdefgh"_qs << u"abcdefgh"_qs << rejected << none << QString();

        // Refusal needs both the phrase and a low overlap.
        QTest::newRow("refusal phrase, high overlap") << u"请告诉我明天的会议时间"_qs << u"请告诉我明天的会议时间。"_qs
                                                      << u"请告诉我明天的会议时间。"_qs << none << QString();
        QTest::newRow("refusal phrase, no overlap") << u"明天下午开会讨论预算"_qs << u"请告诉我您想表达的内容"_qs << rejected
                                                    << QStringList{u"refusal"_qs, u"diverged"_qs} << QString();
        QTest::newRow("polite refusal phrase, no overlap") << u"明天下午开会讨论预算"_qs << u"需要您提供更多信息"_qs << rejected
                                                           << QStringList{u"refusal"_qs, u"diverged"_qs} << QString();
        // Overlap here is 4 of 8 (明天开会 in 请告诉我明天开会), exactly 0.5. The refusal check does not fire
        // at that value, but divergence does.
        QTest::newRow("refusal phrase, overlap exactly 0.5") << u"明天开会"_qs << u"请告诉我明天开会"_qs << rejected
                                                             << QStringList{u"diverged"_qs} << QString();

        // Divergence.
        QTest::newRow("diverged: nothing shared") << u"今天下午三点开会"_qs << u"我们去吃火锅吧"_qs << rejected
                                                  << QStringList{u"diverged"_qs} << QString();
        // 11 of the 20 polished characters come from raw, an overlap of 0.55, which is not
        // divergence.
        QTest::newRow("diverged: overlap exactly 0.55") << u"一二三四五六七八九十甲"_qs << u"一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"_qs
                                                        << u"一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"_qs << none << QString();
        // Here 14 of 23 polished characters come from raw, a middling overlap, so length decides.
        // A 23-character output from 7 raw characters is rejected, while the 22-character one
        // below is kept.
        QTest::newRow("diverged: middling overlap, 23 > 7*1.5+12") << u"明天去公园散步"_qs << u"明天去公园散步，然后明天去公园散步吃饭喝茶聊天"_qs
                                                                   << rejected << QStringList{u"diverged"_qs} << QString();
        QTest::newRow("diverged: middling overlap, 22 = 7*1.5+12") << u"明天去公园散步"_qs << u"明天去公园散步，然后明天去公园散步吃饭喝茶聊"_qs
                                                                   << u"明天去公园散步，然后明天去公园散步吃饭喝茶聊"_qs << none << QString();

        // Repetition.
        QTest::newRow("repetitive: 12 identical han") << rep(u"哈"_qs, 12) << rep(u"哈"_qs, 12) << rejected
                                                      << QStringList{u"repetitive"_qs} << QString();
        QTest::newRow("repetitive: 11 identical han never") << rep(u"哈"_qs, 11) << rep(u"哈"_qs, 11) << rep(u"哈"_qs, 11) << none << QString();
        // Eight 谢 in 17 characters count as repetitive. The same run of eight 哈 in the
        // 18-character row below is kept.
        QTest::newRow("repetitive: 8 of 17 is half") << u"谢谢谢谢谢谢谢谢大家今天来参加会议"_qs << u"谢谢谢谢谢谢谢谢大家今天来参加会议"_qs
                                                     << rejected << QStringList{u"repetitive"_qs} << QString();
        QTest::newRow("repetitive: 8 of 18 is laughter") << u"哈哈哈哈哈哈哈哈，今天的会议非常成功"_qs << u"哈哈哈哈哈哈哈哈，今天的会议非常成功"_qs
                                                         << u"哈哈哈哈哈哈哈哈，今天的会议非常成功"_qs << none << QString();
        const QString spaced = u"好"_qs + rep(u" "_qs, 10) + u"的"_qs;
        // The ten spaces between 好 and 的 do not count as a repeated run.
        QTest::newRow("repetitive: runs of spaces ignored") << spaced << spaced << spaced << none << QString();

        // Lost list words; the first marker in list order is named.
        QTest::newRow("lost enum") << u"第一买菜第二做饭"_qs << u"第一买菜，然后做饭"_qs << rejected << safe << u"lost_enum(第二)"_qs;
        QTest::newRow("lost enum before length") << u"首先买菜第二做饭"_qs << u"买菜做饭"_qs << rejected << safe << u"lost_enum(第二)"_qs;

        // Length floors: 20 % after a self-correction, 55 % otherwise (raw of 20).
        const QString corrected = u"明天早上八点去北京不对是去上海出差开会吧"_qs;
        const QString plain = u"明天早上八点去北京出差然后下午去上海开会"_qs;
        QTest::newRow("floor 20%: 4 of 20") << corrected << u"去上海吧"_qs << u"去上海吧"_qs << none << QString();
        QTest::newRow("floor 20%: 3 of 20") << corrected << u"去上海"_qs << rejected << safe << u"too_short(in=20/out=3)"_qs;
        QTest::newRow("floor 55%: 11 of 20") << plain << u"明天去北京，下午去上海"_qs << u"明天去北京，下午去上海"_qs << none << QString();
        QTest::newRow("floor 55%: 10 of 20") << plain << u"明天去北京下午去上海"_qs << rejected << safe << u"too_short(in=20/out=10)"_qs;
        // The regex engine will not search malformed UTF-16; the correction word still counts.
        QTest::newRow("floor 20% despite a lone surrogate") << QString(QChar(0xD800)) + corrected << u"去上海开会吧"_qs
                                                             << u"去上海开会吧"_qs << none << QString();

        // Who is speaking.
        QTest::newRow("你 -> 他") << u"你明天来吗"_qs << u"他明天来吗"_qs << rejected << safe << u"pronoun_swapped([\"你\"]->[\"他\"])"_qs;
        QTest::newRow("您 -> 你") << u"您明天来吗"_qs << u"你明天来吗"_qs << u"你明天来吗"_qs << none << QString();
        QTest::newRow("sorted sets") << u"你和她还有大家一起去"_qs << u"他和咱们还有大家一起去"_qs << rejected << safe
                                     << u"pronoun_swapped([\"你\", \"她\"]->[\"他\", \"咱们\"])"_qs;
        QTest::newRow("我 -> 你") << u"我明天来"_qs << u"你明天来"_qs << rejected << safe << u"wo_swapped_to([\"你\"])"_qs;
        // Dropping 我 without adding another pronoun is accepted, and accept returns the text
        // trimmed of its space and newline.
        QTest::newRow("我 dropped, nothing gained, trimmed") << u"我明天来"_qs << u" 明天来吧\n"_qs << u"明天来吧"_qs << none << QString();
    }

    // The expected result is checked first. Then each named guard runs on the trimmed polished
    // text, the same text accept sees.
    void accept()
    {
        QFETCH(QString, raw);
        QFETCH(QString, polished);
        QFETCH(QString, expected);
        QFETCH(QStringList, fires);
        QFETCH(QString, reason);

        const std::optional<QString> got = PolishGuards::accept(raw, polished);
        if (expected.isNull())
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        else
            QCOMPARE(got.value_or(u"<rejected>"_qs), expected);

        const QString p = polished.trimmed();
        QCOMPARE(PolishGuards::looksLikeRefusal(raw, p), fires.contains(u"refusal"_qs));
        QCOMPARE(PolishGuards::diverged(raw, p), fires.contains(u"diverged"_qs));
        QCOMPARE(PolishGuards::looksRepetitive(p), fires.contains(u"repetitive"_qs));
        // ok must be false exactly when the row lists "safe". The reason must match exactly; it is
        // an empty string on rows that pass.
        const PolishGuards::SafeCheck check = PolishGuards::validateSafeCode(raw, p);
        QCOMPARE(check.ok, !fires.contains(u"safe"_qs));
        QCOMPARE(check.reason, reason);
    }

    void supportingCounts()
    {
        // Extension A and the URO count; the gap between them and extension B do not.
        QCOMPARE(PolishGuards::hanCount(u"\u3400\u4DBF\u4DC0\u4E00\u9FFF\U00020000"), 4);
        // Letters compare as characters: a canonical K counts, accented or full-width ones do not.
        QCOMPARE(PolishGuards::latinCount(u"aZ zZ\u212A\u00E9e\u0301\uFF41"), 5);

        // Overlap is the share of the second string's characters found in the first, and an empty
        // second string gives 1.0. Matching ignores case, full-width included. Extra characters in
        // the first do not lower the result. Precomposed é equals e with a combining accent. The
        // thumbs-up with a skin-tone modifier does not match the bare one, giving 0.0.
        QCOMPARE(PolishGuards::overlap(u"abc"_qs, QString()), 1.0);
        QCOMPARE(PolishGuards::overlap(u"ABC"_qs, u"cab"_qs), 1.0);
        QCOMPARE(PolishGuards::overlap(u"ab"_qs, u"abcd"_qs), 0.5);
        QCOMPARE(PolishGuards::overlap(u"\uFF21\uFF22"_qs, u"\uFF41\uFF42"_qs), 1.0);
        QCOMPARE(PolishGuards::overlap(u"\uFF21\uFF22\u00E9"_qs, u"\uFF41\uFF42"_qs), 1.0);
        QCOMPARE(PolishGuards::overlap(u"caf\u00E9"_qs, u"cafe\u0301"_qs), 1.0);
        QCOMPARE(PolishGuards::overlap(u"\U0001F44D\U0001F3FD"_qs, u"\U0001F44D"_qs), 0.0);

        // 您 and 妳们 both fold to 你, and plural 们 forms fold to their singular. 咱们 and 大家 are kept
        // as they are. 我们 yields an empty set.
        QCOMPARE(PolishGuards::strictPronouns(u"您和妳们"_qs), QSet<QString>{u"你"_qs});
        QCOMPARE(PolishGuards::strictPronouns(u"他们和她们，咱们大家"_qs),
                 (QSet<QString>{u"他"_qs, u"她"_qs, u"咱们"_qs, u"大家"_qs}));
        QCOMPARE(PolishGuards::strictPronouns(u"我们"_qs), QSet<QString>{});
    }

    // A fixed seed makes failures reproducible. polished is either a mutation of raw or fresh
    // text. Accepted text must equal the trimmed input and be non-empty, ok must match an empty
    // reason, and overlap must lie in [0, 1]. Counts must not exceed the UTF-16 length, and the
    // other guards only need to return.
    void hostileTextNeverBreaksTheGuards()
    {
        RandomText gen(20261212);
        for (int round = 0; round < 3000; ++round) {
            const QString raw = gen.next(round % 100 == 0 ? 4000 : 40);
            const QString polished = gen.bounded(3) ? gen.mutate(raw) : gen.next(40);

            const std::optional<QString> got = PolishGuards::accept(raw, polished);
            if (got) {
                QCOMPARE(*got, polished.trimmed());
                QVERIFY(!got->isEmpty());
            }
            const PolishGuards::SafeCheck check = PolishGuards::validateSafeCode(raw, polished);
            QCOMPARE(check.ok, check.reason.isEmpty());
            const double o = PolishGuards::overlap(raw, polished);
            QVERIFY(o >= 0.0 && o <= 1.0);
            PolishGuards::looksLikeRefusal(raw, polished);
            PolishGuards::diverged(raw, polished);
            PolishGuards::looksRepetitive(polished);
            PolishGuards::strictPronouns(polished);
            QVERIFY(PolishGuards::latinCount(polished) <= polished.size());
            QVERIFY(PolishGuards::hanCount(raw) <= raw.size());
        }
        QString huge;
        while (huge.size() < 200000)
            huge += gen.next(100);
        const QString hugePolished = gen.mutate(huge);
        if (const auto got = PolishGuards::accept(huge, hugePolished))
            QCOMPARE(*got, hugePolished.trimmed());
        // An empty polished text gives reason "empty" even against a raw text of 200000 or more
        // characters.
        QCOMPARE(PolishGuards::validateSafeCode(huge, QString()).reason, u"empty"_qs);
    }
};

QTEST_APPLESS_MAIN(PolishGuardsTest)
#include "PolishGuardsTest.moc"
