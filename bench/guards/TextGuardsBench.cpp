/*
 * Times PolishGuards::accept on a 2000-character paragraph against a lightly edited copy, once in
 * CJK and Latin text only and once ending in an emoji, and NumberNormalizer::normalize on a
 * 500-character transcript of spoken numbers. Each case first checks that its input takes the
 * intended path (accepted, or changed) before QBENCHMARK repeats the call.
 */
#include "engines/NumberNormalizer.h"
#include "engines/PolishGuards.h"

#include <QTest>

// Dictation-sized inputs: a long polished paragraph and a transcript full of spoken digits.
class TextGuardsBench : public QObject {
    Q_OBJECT

    static QString repeatTo(const QString& unit, qsizetype length)
    {
        // Appends whole units until the length is reached, then cuts back, so the result has
        // exactly length UTF-16 units.
        QString s;
        while (s.size() < length)
            s += unit;
        s.truncate(length);
        return s;
    }

private slots:
    void accept2000()
    {
        const QString raw = repeatTo(
            u"嗯那个我们明天下午三点在公司开会，讨论一下第一季度的预算，还有新项目用TypeScript重写的计划，"
            u"大家记得把材料提前准备好，然后发到群里，"_qs,
            2000);
        QString polished = raw;
        // Drops a filler and swaps one word, so the pair differs the way a polish would.
        polished.replace(u"嗯那个"_qs, QString()).replace(u"然后"_qs, u"并"_qs);
        QVERIFY(PolishGuards::accept(raw, polished).has_value());
        QBENCHMARK {
            PolishGuards::accept(raw, polished);
        }
    }

    // One character outside the common scripts sends the whole text through full Unicode
    // segmentation, case mapping and normalisation.
    void accept2000WithEmoji()
    {
        QString raw = repeatTo(
            u"嗯那个我们明天下午三点在公司开会，讨论一下第一季度的预算，还有新项目用TypeScript重写的计划，"
            u"大家记得把材料提前准备好，然后发到群里，"_qs,
            1998);
        // The emoji takes two UTF-16 units, bringing the 1998 back to 2000.
        raw += u"\U0001F44D"_qs;
        QString polished = raw;
        polished.replace(u"嗯那个"_qs, QString()).replace(u"然后"_qs, u"并"_qs);
        QVERIFY(PolishGuards::accept(raw, polished).has_value());
        QBENCHMARK {
            PolishGuards::accept(raw, polished);
        }
    }

    void normalize500()
    {
        const QString spoken = repeatTo(
            u"我的手机号是幺三八幺二三四五六七八，邮箱是wang艾特gmail点com，服务器是幺九二点幺六八点一点一，"
            u"关口八零八零，用cloud code写三点五版本，下午三点钟开会，两个人，"_qs,
            500);
        QVERIFY(NumberNormalizer::normalize(spoken) != spoken);
        QBENCHMARK {
            NumberNormalizer::normalize(spoken);
        }
    }
};

// No application object is made; the guards run without an event loop.
QTEST_APPLESS_MAIN(TextGuardsBench)
#include "TextGuardsBench.moc"
