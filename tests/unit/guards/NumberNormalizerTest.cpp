/*
 * Checks NumberNormalizer::normalize on spoken Chinese dictation. Runs of digit words become
 * Arabic digits, with 点 read as a decimal point inside a run. Wording about a port lets shorter
 * runs convert. Spoken e-mail and web addresses are rebuilt with @ and a dot, and some spaced or
 * mis-cased product names get fixed spellings. A table of spoken and written pairs covers both
 * rewrites and text that must stay the same. Random text checks that surrogate pairs survive and
 * that huge input returns something.
 */
#include "engines/NumberNormalizer.h"
#include "RandomText.h"

#include <QTest>

namespace {

bool hasLoneSurrogate(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        else if (s[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

class NumberNormalizerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs spoken input with the expected written output. The same helper adds a row
    // whose text must come back unchanged.
    void normalize_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("written");
        const auto same = [](const char* tag, const QString& s) { QTest::newRow(tag) << s << s; };

        QTest::newRow("empty") << QString() << QString();

        // Digit runs.
        QTest::newRow("mobile number") << u"我的手机号是幺三八幺二三四五六七八"_qs << u"我的手机号是13812345678"_qs;
        QTest::newRow("ip address") << u"幺九二点幺六八点一点一"_qs << u"192.168.1.1"_qs;
        QTest::newRow("version") << u"升级到版本二点零点三了"_qs << u"升级到版本2.0.3了"_qs;
        QTest::newRow("decimal") << u"三点五"_qs << u"3.5"_qs;
        QTest::newRow("zeros") << u"洞洞七"_qs << u"007"_qs;
        // Three digit words are enough to convert, but two are not, as the "two digits" row shows.
        // A trailing 点 with no digit after it stays as the word.
        QTest::newRow("three digits") << u"验证码是五六七"_qs << u"验证码是567"_qs;
        QTest::newRow("dot at the end") << u"一二三点"_qs << u"123点"_qs;
        same("o'clock", u"三点钟"_qs);
        same("ordinal", u"第一"_qs);
        same("counted", u"两个"_qs);
        same("two digits", u"一二"_qs);
        same("hundreds", u"三百"_qs);
        same("cave", u"山洞"_qs);
        // Two dots in a row break the decimal reading, so nothing changes.
        same("two dots", u"三点点五"_qs);
        // A run running into 十 or 百 heads a counted number (twenty past three).
        same("clock time", u"下午三点二十开会"_qs);
        same("clock time with minutes", u"九点五十五分"_qs);
        // Unlike 十 and 百 in clock times, 万 after a decimal does not block it: 一点五万 becomes 1.5万.
        QTest::newRow("decimal before 万") << u"一点五万"_qs << u"1.5万"_qs;
        // A mark on a digit word makes it another character.
        same("marked third digit", u"一二三\u0301"_qs);

        // Port context: the six characters before the run.
        QTest::newRow("port word") << u"端口八零"_qs << u"端口80"_qs;
        // The misheard 关口 is corrected to 端口 as well as converting the digits after it.
        QTest::newRow("port word misheard") << u"关口八零"_qs << u"端口80"_qs;
        QTest::newRow("single digit port") << u"端口八"_qs << u"端口8"_qs;
        QTest::newRow("port within six") << u"端口号设为八零"_qs << u"端口号设为80"_qs;
        // The six characters before 八零 are 号我们设置为, so 端口 falls outside them and the run stays. In
        // "port within six", 端口 is among the five characters 端口号设为.
        same("port beyond six", u"端口号我们设置为八零"_qs);
        // The English word works as a port marker in any letter case.
        QTest::newRow("english port") << u"port 八零"_qs << u"port 80"_qs;
        QTest::newRow("english port upper case") << u"PORT 八零"_qs << u"PORT 80"_qs;

        // Addresses.
        QTest::newRow("e-mail") << u"我的油箱是wang艾特gmail点com"_qs << u"我的邮箱是wang@gmail.com"_qs;
        QTest::newRow("e-mail, digits and 爱特") << u"lisi爱特一六三点com"_qs << u"lisi@163.com"_qs;
        // A space after 点 is dropped and an all-capital suffix is lowered. A mixed-case suffix
        // such as Com is not recognised, so that text stays.
        QTest::newRow("dot word, space, suffix") << u"abc点 com"_qs << u"abc.com"_qs;
        QTest::newRow("dot word, upper-case suffix") << u"abc点COM"_qs << u"abc.com"_qs;
        same("dot word, mixed-case suffix", u"abc点Com"_qs);
        QTest::newRow("other suffixes") << u"a点cn b点io c点cc"_qs << u"a.cn b.io c.cc"_qs;

        // Names.
        QTest::newRow("cloud code") << u"cloud code"_qs << u"Claude Code"_qs;
        QTest::newRow("Cloud Code") << u"打开Cloud Code看看"_qs << u"打开Claude Code看看"_qs;
        QTest::newRow("CLOUD CODE") << u"CLOUD CODE"_qs << u"Claude Code"_qs;
        QTest::newRow("cLoUd cOdE") << u"cLoUd cOdE"_qs << u"Claude Code"_qs;
        QTest::newRow("several names") << u"用type script和java script写node js，放到git hub"_qs
                                       << u"用TypeScript和JavaScript写Node.js，放到GitHub"_qs;
        QTest::newRow("editor") << u"v s code和Vs Code"_qs << u"VS Code和VS Code"_qs;
    }

    void normalize()
    {
        QFETCH(QString, spoken);
        QFETCH(QString, written);
        QCOMPARE(NumberNormalizer::normalize(spoken), written);
    }

    // The fixed seed makes any failure reproducible. Every hundredth round uses 4000 characters
    // instead of 40. Output is checked for lone surrogates only when the input had none. A final
    // input of at least 200000 characters must still produce non-empty output.
    void hostileTextNeverBreaksIt()
    {
        RandomText gen(424242);
        for (int round = 0; round < 3000; ++round) {
            const QString in = gen.next(round % 100 == 0 ? 4000 : 40);
            const QString out = NumberNormalizer::normalize(in);
            // Never cuts a surrogate pair apart.
            if (!hasLoneSurrogate(in))
                QVERIFY(!hasLoneSurrogate(out));
        }
        QString huge;
        while (huge.size() < 200000)
            huge += gen.next(100);
        QVERIFY(!NumberNormalizer::normalize(huge).isEmpty());
    }
};

QTEST_APPLESS_MAIN(NumberNormalizerTest)
#include "NumberNormalizerTest.moc"
