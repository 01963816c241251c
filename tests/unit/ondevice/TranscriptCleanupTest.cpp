/*
 * Table-driven checks of OnDeviceTranscriber's static cleanup helpers and of its fixed hotword
 * list. Each _data function lists raw inputs with the expected results, and the paired test
 * compares one helper's output against each row.
 */
#include "engines/OnDeviceTranscriber.h"

#include <QTest>

// What the recogniser says goes through three repairs before anyone sees it: markup is
// stripped, a looping tail is cut, and a dump of its own hotword list is thrown away.
class TranscriptCleanupTest : public QObject {
    Q_OBJECT
private slots:
    void stripsMarkup_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        // Everything up to and including the marker is dropped, along with the language prefix
        // before it.
        QTest::newRow("asr_text prefix") << "language Chinese<asr_text>今天天气不错" << "今天天气不错";
        QTest::newRow("last asr_text wins") << "<asr_text>甲<asr_text>乙" << "乙";
        QTest::newRow("tags inside") << "  <|zh|>你好<b>世界</b>\n" << "你好世界";
        // A lone '<' with no closing '>' is not a tag, so comparisons in speech come through
        // unchanged.
        QTest::newRow("stray open kept") << "a < b 成立" << "a < b 成立";
        // A '>' that comes before the '<' does not close it, so nothing is removed.
        QTest::newRow("close before open kept") << "x > y <z" << "x > y <z";
        QTest::newRow("empty") << "" << "";
    }
    void stripsMarkup()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(OnDeviceTranscriber::stripAsrTags(raw), clean);
    }

    void cutsLoops_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("clean");
        QTest::newRow("two-char unit four times") << "好的好的好的好的" << "好的";
        QTest::newRow("loop after a head") << "我说对对对对对对对对" << "我说对对"; // L=2 "对对" ×4 from s=2
        // Three copies are kept, so a cut needs at least four consecutive copies of a unit.
        QTest::newRow("three times is speech") << "谢谢谢谢谢谢你们" << "谢谢谢谢谢谢你们";
        // Seven copies of one character stay whole, because text this short is never cut.
        QTest::newRow("short text never cut") << "哈哈哈哈哈哈哈" << "哈哈哈哈哈哈哈";
        // The unit may be a whole punctuated sentence, and whatever follows the loop is dropped
        // along with the extra copies.
        QTest::newRow("long unit") << "打开文件夹。打开文件夹。打开文件夹。打开文件夹。然后" << "打开文件夹。";
        QTest::newRow("no loop") << "把这个函数改成异步的" << "把这个函数改成异步的";
    }
    void cutsLoops()
    {
        QFETCH(QString, raw);
        QFETCH(QString, clean);
        QCOMPARE(OnDeviceTranscriber::deLoop(raw), clean);
    }

    void dropsHotwordDumps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dump");
        QTest::newRow("six terms") << "Claude, Codex, GPT, DeepSeek, Gemini, Cursor" << true;
        // Five distinct terms are not enough, which puts the threshold at six.
        QTest::newRow("five terms") << "Claude, Codex, GPT, DeepSeek, Gemini" << false;
        // "Claude Codex" holds "Claude Code" too: terms are counted as substrings.
        QTest::newRow("overlapping terms") << "Claude Codex GPT DeepSeek Gemini" << true;
        // Terms on separate lines count the same as comma-separated ones.
        QTest::newRow("list in lines") << "Docker\nKubernetes\nNginx\nRedis\nMySQL\nPostgreSQL\n" << true;
        // Repeating one term does not add up, because only distinct terms are counted.
        QTest::newRow("one term repeated") << "Python Python Python Python Python Python" << false;
        QTest::newRow("plain speech") << "帮我用 Python 写个脚本" << false;
    }
    void dropsHotwordDumps()
    {
        QFETCH(QString, text);
        QFETCH(bool, dump);
        QCOMPARE(OnDeviceTranscriber::looksLikeHotwordDump(text), dump);
    }

    void knowsItsSixtyTwoTerms()
    {
        const QStringList& terms = OnDeviceTranscriber::hotwords();
        QCOMPARE(terms.size(), 62);
        QCOMPARE(terms.first(), QStringLiteral("Claude"));
        QCOMPARE(terms.last(), QStringLiteral("iOS"));
        // Building a set confirms that the 62 entries hold no duplicates.
        QCOMPARE(QSet<QString>(terms.begin(), terms.end()).size(), 62);
    }
};

QTEST_GUILESS_MAIN(TranscriptCleanupTest)
#include "TranscriptCleanupTest.moc"
