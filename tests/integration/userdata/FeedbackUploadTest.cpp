/*
 * Drives the feedback uploader end to end against a fake HTTP service. Lines are written into the
 * feedback file, Feedback::uploadPending queues a pass, and runQueue lets the queued passes run
 * while the fake service answers. Each pass sends at most 200 object lines as one ingest request
 * and moves the stored flywheelUploadedLines counter. The tests read that counter back together
 * with the recorded request bodies. The data-driven rows pin down batching, the upload switch,
 * skipped and invalid lines, and how odd counter values are read. The other tests check log lines,
 * retries, local mode and writing with the switch off.
 */
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "userdata/Feedback.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using Reply = FakeService::Reply;

namespace {
// Looked up on every call, so it reaches the defaults of whichever platform init installed most
// recently.
Defaults& defaults() { return Platform::get().defaults(); }

// Builds n complete object lines whose "i" field counts up from `from`, so valid(1, 1) gives the
// single line with i 1 and uploaded lines can be told apart.
QByteArrayList valid(int from, int n)
{
    QByteArrayList out;
    for (int i = from; i < from + n; ++i)
        out << QByteArray("{\"outcome\":\"filled\",\"i\":") + QByteArray::number(i) + "}";
    return out;
}

// n copies of one object cut off mid-string, so none of them parse.
QByteArrayList broken(int n) { return QByteArrayList(n, QByteArray("{\"outcome\":\"fil")); }

// One upload pass: everything queued so far runs while this thread serves the fake service.
void runQueue() { FakeService::offMain([] { Feedback::flush(); }); }
} // namespace

// Every test function shares the temporary home and the fake service; init drains queued passes,
// installs a fresh fake platform and points it at the service.
class FeedbackUploadTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Started once for the whole class; its recorded requests are cleared in init, so batches()
    // sees only the current test's uploads.
    FakeService m_svc;

    // Truncates the feedback file and writes every entry followed by a newline, so an empty entry
    // becomes an empty line in the file.
    void writeLog(const QByteArrayList& lines)
    {
        QFile f(Feedback::fileURL());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray& l : lines)
            f.write(l + '\n');
    }

    // One array per ingest request, in the order the service recorded them, taken from each body's
    // "events" field.
    QList<QJsonArray> batches() const
    {
        QList<QJsonArray> out;
        for (const FakeService::Request& r : m_svc.requests("/api/flywheel/ingest"))
            out << r.json().value("events").toArray();
        return out;
    }

private slots:
    // The home directory is set before the service starts or any test touches the feedback file.
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
    }

    void init()
    {
        // Drains passes still queued by the previous test before the platform is replaced, so a
        // late pass cannot move the new test's counter.
        runQueue();
        FakePlatform::installFresh();
        defaults().setValue("baseURL", m_svc.baseURL());
        defaults().setValue("token", "tok-feedback");
        // Cleared after the drain, so a request sent by a leftover pass is not counted here.
        m_svc.clearRecords();
    }

    // Each row gives the file's lines, the stored counter and switch before the first pass, the
    // event count of every request in order, and the counter after each pass.
    void passes_data()
    {
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QVariant>("counterBefore");
        QTest::addColumn<QVariant>("uploadSwitch");
        QTest::addColumn<QList<int>>("sent");         // events per request
        QTest::addColumn<QList<qint64>>("counters");  // after each pass

        // An empty QVariant, written as the stored value in rows that give no counter or switch.
        const QVariant none;
        // 450 lines give 200, 200 and 50 events; the counter goes 200, 400, 450, and a fourth pass
        // finds nothing and leaves it at 450.
        QTest::newRow("450 lines go as 200, 200, 50")
            << valid(0, 450) << none << none << QList<int>{200, 200, 50} << QList<qint64>{200, 400, 450, 450};
        QTest::newRow("switch off sends nothing") << valid(0, 5) << none << QVariant(false) << QList<int>{} << QList<qint64>{0};
        QTest::newRow("switch on") << valid(0, 5) << none << QVariant(true) << QList<int>{5} << QList<qint64>{5};
        // The string "false" is not the boolean false, so these five lines still go.
        QTest::newRow("only a stored false stops") << valid(0, 5) << none << QVariant("false") << QList<int>{5} << QList<qint64>{5};
        // Seven lines, one of them empty. The counter ends at 6 because the empty line is not
        // counted, and only the two valid objects are sent; "[1,2]" and "\"text\"" parse but are
        // not objects.
        QTest::newRow("broken lines skipped, still counted")
            << (QByteArrayList{valid(0, 1)[0], "not json", "", "[1,2]", valid(1, 1)[0], "{\"cut\":", "\"text\""})
            << none << none << QList<int>{2} << QList<qint64>{6};
        QTest::newRow("invalid UTF-8 is replaced, the line still goes")
            << QByteArrayList{"{\"final\":\"a\xff\xfe" "b\"}"} << none << none << QList<int>{1} << QList<qint64>{1};
        // The first 200 lines fill one batch with nothing parsable, so no request is made. The
        // counter stays 0 over both passes, and the five valid lines behind them never go.
        QTest::newRow("a batch with nothing parsable is never sent and blocks the rest")
            << broken(200) + valid(0, 5) << none << none << QList<int>{} << QList<qint64>{0, 0};
        QTest::newRow("resumes after the counter")
            << valid(0, 5) << QVariant(qint64(2)) << none << QList<int>{3} << QList<qint64>{5};
        QTest::newRow("counter past the end of a trimmed file starts again")
            << valid(0, 3) << QVariant(qint64(1000)) << none << QList<int>{3} << QList<qint64>{3};
        QTest::newRow("counter written as a double") << valid(0, 5) << QVariant(2.0) << none << QList<int>{3} << QList<qint64>{5};
        QTest::newRow("counter written as text") << valid(0, 5) << QVariant(" 2") << none << QList<int>{3} << QList<qint64>{5};
        // A list cannot be read as a number, so the counter counts as 0 and all five lines go.
        QTest::newRow("unreadable counter starts from the top") << valid(0, 5) << QVariant(QVariantList{2}) << none << QList<int>{5} << QList<qint64>{5};
        // With the counter equal to the line count, no request is made and the counter stays 3.
        QTest::newRow("nothing pending") << valid(0, 3) << QVariant(qint64(3)) << none << QList<int>{} << QList<qint64>{3};
    }

    void passes()
    {
        QFETCH(QByteArrayList, lines);
        QFETCH(QVariant, counterBefore);
        QFETCH(QVariant, uploadSwitch);
        QFETCH(QList<int>, sent);
        QFETCH(QList<qint64>, counters);
        writeLog(lines);
        defaults().setValue("flywheelUploadedLines", counterBefore);
        defaults().setValue("flywheelUpload", uploadSwitch);

        // Only queues the first pass; the flushes below run it.
        Feedback::uploadPending();
        // Each pass queues the next one itself, so a flush may see one pass or two; one
        // flush more than there are passes lets them all run.
        for (qsizetype i = 0; i <= counters.size(); ++i)
            runQueue();
        // Only the final counter is checked directly.
        QCOMPARE(defaults().intOr("flywheelUploadedLines", 0), counters.last());
        // The batch sizes below fix the counter after every pass in between.

        const QList<QJsonArray> got = batches();
        QList<int> sizes;
        for (const QJsonArray& b : got)
            sizes << int(b.size());
        QCOMPARE(sizes, sent);

        // What went out is every parsable object line from where the pass began, in order.
        QByteArrayList nonEmpty;
        // The counter counts non-empty lines, so expected lines are indexed with the empty ones
        // removed; in the broken-lines row that leaves 6 lines for a counter of 6.
        for (const QByteArray& l : lines) {
            if (!l.isEmpty())
                nonEmpty << l;
        }
        // Reads the stored counter the way the rows expect: a list gives 0, 2.0 turns into "2", "
        // 2" trims to "2", and an empty QVariant gives "" and so 0.
        const qint64 before = counterBefore.typeId() == QMetaType::QVariantList ? 0 : counterBefore.toString().trimmed().toLongLong();
        // A counter beyond the last non-empty line restarts at 0, as in the row with 1000 and 3
        // lines.
        const qint64 start = before > nonEmpty.size() ? 0 : before;
        QJsonArray expected;
        // Runs up to the final counter; when no request was made, the expected array stays empty.
        for (qsizetype i = start; i < counters.last() && !sent.isEmpty(); ++i) {
            // Decoding to QString and back replaces invalid UTF-8 bytes with U+FFFD, which is what
            // the invalid UTF-8 row expects the uploaded object to hold.
            const QJsonDocument d = QJsonDocument::fromJson(QString::fromUtf8(nonEmpty[i]).toUtf8());
            // Lines that parse to arrays or strings are left out of the expected events.
            if (d.isObject())
                expected << d.object();
        }
        // Joined in request order, so the comparison also checks that batches follow the file's
        // order.
        QJsonArray all;
        for (const QJsonArray& b : got) {
            for (const QJsonValue& v : b)
                all << v;
        }
        QCOMPARE(all, expected);
    }

    // 250 lines take two passes, of 200 and 50; each pass logs its event count with the counter
    // over the file's 250 lines.
    void progressIsLogged()
    {
        writeLog(valid(0, 250));
        Feedback::uploadPending();
        runQueue();
        runQueue();
        const QStringList log = FakePlatform::installed().systemLog().lines();
        QVERIFY(log.contains(QStringLiteral("TAVI FLYWHEEL 上传 200 条 (累计行 200/250)")));
        QVERIFY(log.contains(QStringLiteral("TAVI FLYWHEEL 上传 50 条 (累计行 250/250)")));
    }

    void skippedLinesAreLogged()
    {
        // Two valid lines then three unparsable ones; the pass logs the three it skipped.
        writeLog(valid(0, 2) + broken(3));
        Feedback::uploadPending();
        runQueue();
        QVERIFY(FakePlatform::installed().systemLog().lines().contains(QStringLiteral("TAVI FLYWHEEL 跳过 3 行无法解析")));
    }

    void failedUploadIsRetriedAtTheNextTrigger()
    {
        writeLog(valid(0, 4));
        // The scripted 403 answers the ingest request, so the pass fails and the counter stays 0.
        m_svc.enqueue("/api/flywheel/ingest", Reply::code(403));
        Feedback::uploadPending();
        runQueue();
        QCOMPARE(defaults().intOr("flywheelUploadedLines", 0), qint64(0));

        // With an empty token the trigger makes no request, so the service still holds only the
        // failed one.
        defaults().setValue("token", "");
        Feedback::uploadPending();
        runQueue();
        QCOMPARE(m_svc.requests("/api/flywheel/ingest").size(), 1);

        // With the token back, the same four lines go again: the counter reaches 4 and the second
        // batch equals the failed first one.
        defaults().setValue("token", "tok-feedback");
        Feedback::uploadPending();
        runQueue();
        QCOMPARE(defaults().intOr("flywheelUploadedLines", 0), qint64(4));
        QCOMPARE(batches().size(), 2);
        QCOMPARE(batches().at(1), batches().at(0));
    }

    // What was written without an account stays here, even after signing in.
    void localModeWritesButNeverSends()
    {
        // Starts from no file and a zero counter so the line counts below are exact.
        QFile::remove(Feedback::fileURL());
        defaults().setValue("flywheelUploadedLines", qint64(0));
        defaults().setValue("localMode", true);
        defaults().setValue("token", "");
        // The correction and the appended record each go to the file as one line, giving two
        // newlines although nothing is sent.
        Feedback::correction("他", "她", "rerec");
        Feedback::appendJSONL({{"outcome", "filled"}, {"final", "好"}});
        Feedback::uploadPending();
        runQueue();
        QFile f(Feedback::fileURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 2);

        // After signing in, only the record appended now is sent, as one batch with one event; the
        // two local-mode lines are not part of it.
        defaults().setValue("token", "tok-feedback");
        Feedback::appendJSONL({{"outcome", "filled"}, {"final", "登录后"}});
        Feedback::uploadPending();
        runQueue();
        // A second flush lets a follow-up pass run, and it must not send another batch.
        runQueue();
        QCOMPARE(batches().size(), 1);
        QCOMPARE(batches().at(0).size(), 1);
        QCOMPARE(batches().at(0).at(0).toObject().value("final").toString(), QStringLiteral("登录后"));
        defaults().remove("localMode");
    }

    // With the switch off both kinds of record are still written to the file, and the pass makes
    // no ingest request.
    void recordsAreWrittenWithTheSwitchOff()
    {
        QFile::remove(Feedback::fileURL());
        defaults().setValue("flywheelUpload", false);
        Feedback::appendJSONL({{"outcome", "filled"}, {"final", "好"}});
        Feedback::correction("他", "她", "rerec");
        Feedback::uploadPending();
        runQueue();
        QFile f(Feedback::fileURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll().count('\n'), 2);
        QVERIFY(m_svc.requests("/api/flywheel/ingest").isEmpty());
    }
};

QTEST_GUILESS_MAIN(FeedbackUploadTest)
#include "FeedbackUploadTest.moc"
