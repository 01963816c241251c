/*
 * Tests the feedback log, a JSON-lines file under TAVI_HOME to which records are appended and
 * whose head is trimmed once it passes a size limit. TAVI_HOME is pointed at a temporary folder
 * and a fresh fake platform is installed once for the whole case. Each test then starts from a
 * flushed and deleted file. Reads go through records(), which calls Feedback::flush first so
 * pending records are in the file. The size tests call appendToFile on files of their own, away
 * from the event log.
 */
#include "platform/fake/FakePlatform.h"
#include "userdata/Feedback.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing or unopenable file reads as empty bytes, so it yields no records.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QJsonObject> records()
{
    Feedback::flush();
    QList<QJsonObject> out;
    // The final line feed leaves an empty last piece after split, which the check below skips.
    for (const QByteArray& line : readAll(Feedback::fileURL()).split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

// Lines of exactly `width` bytes (line feed included), numbered so a cut is visible.
QByteArray numberedLines(qint64 bytes, int width)
{
    QByteArray out;
    out.reserve(bytes + width);
    for (int i = 0; out.size() < bytes; ++i) {
        // An 8-digit zero-padded index and a space take 9 bytes; with width 100 the filler is 100
        // − 9 − 1 = 90 x's, so each line with its feed is exactly 100 bytes.
        QByteArray line = QByteArray::number(i).rightJustified(8, '0') + ' ';
        line += QByteArray(width - line.size() - 1, 'x');
        out += line + '\n';
    }
    out.truncate(bytes);
    return out;
}
} // namespace

class FeedbackTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
        // TAVI_HOME is set above, so the log path must resolve inside the temporary folder.
        QCOMPARE(Feedback::fileURL(), m_home.path() + "/.local/share/TaviMac/feedback/events.jsonl");
    }

    void init()
    {
        // Flushing first lands anything still pending in the file that is then removed, so each
        // test starts with no log.
        Feedback::flush();
        QFile::remove(Feedback::fileURL());
    }

    void correctionWritesOnlyRealChanges_data()
    {
        QTest::addColumn<QString>("was");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("written");
        QTest::newRow("changed") << "他在" << "她在" << true;
        QTest::newRow("from nothing") << "" << "新" << true;
        QTest::newRow("equal") << "一样" << "一样" << false;
        // An empty new text is not written even though it differs from the old one.
        QTest::newRow("new text empty") << "删掉" << "" << false;
    }

    void correctionWritesOnlyRealChanges()
    {
        QFETCH(QString, was);
        QFETCH(QString, now);
        QFETCH(bool, written);
        Feedback::correction(was, now, "edit");
        const QList<QJsonObject> r = records();
        QCOMPARE(r.size(), written ? 1 : 0);
        if (!written)
            return;
        // QJsonObject keys come back sorted, so this checks the record has exactly these five
        // fields.
        QCOMPARE(r[0].keys(), (QStringList{"now", "outcome", "source", "ts", "was"}));
        QCOMPARE(r[0]["outcome"].toString(), QStringLiteral("correct"));
        QCOMPARE(r[0]["source"].toString(), QStringLiteral("edit"));
        QCOMPARE(r[0]["was"].toString(), was);
        QCOMPARE(r[0]["now"].toString(), now);
        // ts must be UTC to the whole second with a trailing Z and no fraction.
        static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
        QVERIFY(iso.match(r[0]["ts"].toString()).hasMatch());
    }

    void appendKeepsOneCompactLinePerRecord()
    {
        Feedback::appendJSONL({{"outcome", "filled"}, {"final", "第一行\n第二行"}, {"edited", false}, {"rerec", 2}, {"secs", 3.5}});
        Feedback::appendJSONL({{"outcome", "canceled"}});
        Feedback::flush();
        const QByteArray file = readAll(Feedback::fileURL());
        // Two records give exactly two line feeds, so the line feed inside final must be escaped
        // and each record stays on one line.
        QCOMPARE(file.count('\n'), 2);
        QVERIFY(file.endsWith('\n'));
        const QList<QJsonObject> r = records();
        QCOMPARE(r[0]["final"].toString(), QStringLiteral("第一行\n第二行"));
        QCOMPARE(r[0]["rerec"].toInt(), 2);
        QCOMPARE(r[1]["outcome"].toString(), QStringLiteral("canceled"));
    }

    void unencodableRecordsAreDropped_data()
    {
        QTest::addColumn<QJsonObject>("record");
        // Each row holds something JSON can't encode: a non-finite number, or an unpaired UTF-16
        // surrogate in a value or in a key.
        QTest::newRow("NaN seconds") << QJsonObject{{"secs", qQNaN()}};
        QTest::newRow("infinite seconds") << QJsonObject{{"secs", qInf()}};
        QTest::newRow("lone high surrogate") << QJsonObject{{"final", QString(QChar(0xD83D))}};
        QTest::newRow("lone low surrogate in a key") << QJsonObject{{QString(QChar(0xDC00)), "x"}};
    }

    void unencodableRecordsAreDropped()
    {
        QFETCH(QJsonObject, record);
        Feedback::appendJSONL(record);
        Feedback::appendJSONL({{"outcome", "filled"}, {"final", "👍🏽"}});
        const QList<QJsonObject> r = records();
        // The bad record leaves no line at all, and the record after it is still written whole;
        // the thumbs-up with a skin-tone modifier checks that valid surrogate pairs survive.
        QCOMPARE(r.size(), 1);
        QCOMPARE(r[0]["final"].toString(), QStringLiteral("👍🏽"));
    }

    void sizeRule_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("cut");
        // An old file of exactly 2000000 bytes is left intact; one byte more makes appendToFile
        // trim it.
        QTest::newRow("exactly the limit stays") << numberedLines(2000000, 100) << false;
        QTest::newRow("one byte over is cut") << numberedLines(2000001, 100) << true;
        QTest::newRow("odd line widths") << numberedLines(2500000, 77) << true;
        // numberedLines(2000050, 100) already ends mid-line and "partial" adds more without a line
        // feed, so the old file's last line is incomplete when the new line goes in.
        QTest::newRow("ends without a line feed") << numberedLines(2000050, 100) + "partial" << true;
    }

    void sizeRule()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, cut);
        const QString path = m_home.path() + "/trim.jsonl";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(before);
        f.close();
        const QByteArray line = "{\"outcome\":\"filled\"}\n";
        Feedback::appendToFile(path, line);
        const QByteArray after = readAll(path);
        QVERIFY(after.endsWith(line));
        // The old file's part that survived is everything before the appended line.
        const QByteArray kept = after.left(after.size() - line.size());
        if (!cut) {
            QCOMPARE(kept, before);
            return;
        }
        // Whole lines are dropped from the front, so what stays is at most kKeepBytes and short of
        // it by less than the 200-byte margin, which covers these 77- and 100-byte lines.
        QVERIFY(kept.size() <= Feedback::kKeepBytes);
        QVERIFY(kept.size() > Feedback::kKeepBytes - 200);
        // A whole line at the start, and the rest is the old file's tail as it was.
        QVERIFY(before.endsWith(kept));
        // The byte just before the kept part in the old file is a line feed, so the kept part
        // begins at a line start.
        QCOMPARE(before.at(before.size() - kept.size() - 1), '\n');
    }

    void oneLongLineIsKeptAsItsTail()
    {
        const QString path = m_home.path() + "/long.jsonl";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One line longer than the limit has no line feed to cut at; the test expects its last
        // kKeepBytes bytes kept and the new line right after them.
        f.write(QByteArray(2000001, 'y'));
        f.close();
        Feedback::appendToFile(path, "{}\n");
        QCOMPARE(readAll(path), QByteArray(Feedback::kKeepBytes, 'y') + "{}\n");
    }

    void appendCreatesTheFile()
    {
        // init removed the file, so this appends to a log that doesn't exist yet.
        QVERIFY(!QFile::exists(Feedback::fileURL()));
        Feedback::appendJSONL({{"outcome", "sent"}});
        QCOMPARE(records().size(), 1);
    }
};

QTEST_GUILESS_MAIN(FeedbackTest)
#include "FeedbackTest.moc"
