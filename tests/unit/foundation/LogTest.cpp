/*
 * Exercises the logger end to end. The first line creates the log folder under TAVI_HOME and is
 * written with a time stamp, and every line also reaches the fake system log with a single TAVI
 * prefix. appendToFile keeps line breaks and cuts an oversized file down to its tail before
 * appending. A failed file write does not stop system logging, and lines logged from several
 * threads keep each thread's order. Log::flush runs before each file read so pending lines are on
 * disk.
 */
#include "core/Log.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

class LogTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // A file that cannot be opened reads as an empty array, so a missing file compares as empty
    // instead of aborting the test.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Opens with Truncate so the file holds exactly the given bytes. The size and thread tests
    // rely on this to seed or clear a file.
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    // The folder must not exist beforehand, which shows the first log call creates it. The file
    // line has the stamp shape 00-00 00:00:00.000, a space, then the message. The system-log copy
    // carries a "TAVI " prefix and no stamp.
    void firstCallCreatesFolderAndWritesStampedLine()
    {
        const QString logs = m_home.path() + "/.local/state/TaviMac";
        QVERIFY(!QDir(logs).exists());
        Log::i(QStringLiteral("REC start 中文"));
        Log::flush();
        QCOMPARE(Log::fileURL(), logs + "/TaviMac.log");
        const QByteArray content = readAll(Log::fileURL());
        static const QRegularExpression line(QStringLiteral(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d REC start 中文\n$)"));
        QVERIFY2(line.match(QString::fromUtf8(content)).hasMatch(), content.constData());
        QVERIFY(FakePlatform::installed().systemLog().lines().contains(QStringLiteral("TAVI REC start 中文")));
        // A line that already names the app keeps one prefix.
        Log::i(QStringLiteral("TAVI 端上整理 server 已停"));
        // The message already starts with TAVI, so it arrives unchanged. The next check confirms
        // that no line anywhere got a doubled prefix.
        QVERIFY(FakePlatform::installed().systemLog().lines().contains(QStringLiteral("TAVI 端上整理 server 已停")));
        QVERIFY(!FakePlatform::installed().systemLog().lines().join('\n').contains(QStringLiteral("TAVI TAVI")));
    }

    void multiLineMessagesKeepTheirBreaks()
    {
        const QString path = m_home.path() + "/multi.log";
        Log::appendToFile(path, "a\nb\n");
        QCOMPARE(readAll(path), QByteArray("a\nb\n"));
    }

    // The limit is 1000000 bytes. A file of exactly that size is appended to as is, while one byte
    // more triggers the cut.
    void sizeRule_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("cut");
        QTest::newRow("exactly the limit stays") << qint64(1000000) << false;
        QTest::newRow("one byte over is cut") << qint64(1000001) << true;
    }

    void sizeRule()
    {
        QFETCH(qint64, size);
        QFETCH(bool, cut);
        const QString path = m_home.path() + "/size.log";
        QByteArray old(size, 'x');
        // A recognisable tail shows which bytes were kept.
        for (qint64 i = 0; i < size; ++i)
            old[i] = char('a' + i % 26);
        writeFile(path, old);
        Log::appendToFile(path, "new line\n");
        const QByteArray after = readAll(path);
        if (cut) {
            // Worked case: a 1000001-byte file keeps only its last 300000 bytes, and the 9-byte
            // "new line\n" follows, giving 300009.
            QCOMPARE(after.size(), qsizetype(300000 + 9));
            QCOMPARE(after.left(300000), old.right(300000));
        } else {
            QCOMPARE(after, old + "new line\n");
        }
    }

    // The path under /proc cannot be created, so appendToFile fails there. The Log::i that follows
    // must still reach the system log.
    void unwritableFolderStillReachesSystemLog()
    {
        auto& log = FakePlatform::installed().systemLog();
        log.reset();
        Log::appendToFile(QStringLiteral("/proc/no-such-dir/TaviMac.log"), "x\n");
        Log::i(QStringLiteral("DIAG still here"));
        Log::flush();
        QVERIFY(log.lines().contains(QStringLiteral("TAVI DIAG still here")));
    }

    // Four threads each log 50 numbered lines, 200 in all. The split keeps an empty element after
    // the final newline. Lines from different threads may interleave, but each thread's numbers
    // must increase.
    void linesKeepCallOrderAcrossThreads()
    {
        const QString path = Log::fileURL();
        // The shared log file is emptied so only this test's lines are counted.
        writeFile(path, {});
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 50; ++i)
                    Log::i(QStringLiteral("T%1 %2").arg(t).arg(i));
            });
        for (auto& th : threads)
            th.join();
        Log::flush();
        const QList<QByteArray> lines = readAll(path).split('\n');
        QCOMPARE(lines.size(), 201); // 200 lines and the empty tail
        int last[4] = {-1, -1, -1, -1};
        for (const QByteArray& l : lines) {
            if (l.isEmpty())
                continue;
            // Splitting on spaces gives the two stamp fields first. Part 2 is "T" plus the thread
            // index and part 3 is the counter; for example "T2 17" gives t 2 and i 17.
            const QList<QByteArray> parts = l.split(' ');
            const int t = parts.at(2).mid(1).toInt();
            const int i = parts.at(3).toInt();
            QVERIFY(i > last[t]);
            last[t] = i;
        }
    }
};

QTEST_GUILESS_MAIN(LogTest)
#include "LogTest.moc"
