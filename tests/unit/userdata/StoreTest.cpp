/*
 * Tests Store, the per-account history of entries (t, chars, secs, text) and its lifetime totals,
 * both held in the platform defaults. Each test installs a fresh fake platform and drops Store's
 * cache, so nothing carries over between tests. history seeds a history, runs one action per row,
 * then checks the list's order, its non-negative seconds, the totals, and that the stored bytes
 * read back to the same list once the cache is dropped. Other tests cover per-account keys, moving
 * legacy keys, unreadable stored data, the encoded format, durations, speed and time saved, and
 * reading backup files.
 */
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"
#include "userdata/Store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <limits>

using Action = std::function<int()>;
// Registers the callable type so rows of history_data can carry an action as a column value.
Q_DECLARE_METATYPE(Action)

namespace {
// Rows that push chars past this expect the total to stop here.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

Defaults& defaults() { return Platform::get().defaults(); }

// One history record in the JSON shape importJSON reads.
QJsonObject entry(double t, qint64 chars = 1, double secs = 1, const QString& text = "e")
{
    return {{"t", t}, {"chars", chars}, {"secs", secs}, {"text", text}};
}

QByteArray doc(const QJsonArray& a) { return QJsonDocument(a).toJson(QJsonDocument::Compact); }

// n entries at t = 1000, 1001, ..., one character and one second each.
QByteArray seedDoc(int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(entry(1000 + i, 1, 1, QStringLiteral("e%1").arg(i)));
    return doc(a);
}

bool logged(const QString& fragment)
{
    // True when any line the fake system log has collected contains fragment.
    for (const QString& l : FakePlatform::installed().systemLog().lines()) {
        if (l.contains(fragment))
            return true;
    }
    return false;
}
} // namespace

class StoreTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }

    void init()
    {
        FakePlatform::installFresh();
        // Together with fresh defaults, this keeps Store from serving entries cached by the
        // previous test.
        Store::dropCache();
    }

    void history_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("firstT");
        QTest::addColumn<qint64>("lifeChars");
        QTest::addColumn<double>("lifeSecs");
        QTest::addColumn<qint64>("lifeCount");

        // rec returns 0 because record gives no result; imp passes on importJSON's result, the
        // count of entries added or -1 for a refused document.
        auto rec = [](qint64 c, double s, QString t) { return [=] { Store::record(c, s, t); return 0; }; };
        auto imp = [](QByteArray d) { return [=] { return Store::importJSON(d); }; };

        QTest::newRow("empty text records nothing") << 0 << Action(rec(0, 5, "")) << 0 << 0 << 0.0 << qint64(0) << 0.0 << qint64(0);
        // firstT of -1 skips the first-entry check, since the new entry's t is the time of
        // recording.
        QTest::newRow("negative seconds stored as 0") << 0 << Action(rec(3, -2, "abc")) << 0 << 1 << -1.0 << qint64(3) << 0.0 << qint64(1);
        QTest::newRow("NaN seconds stored as 0") << 0 << Action(rec(3, qQNaN(), "abc")) << 0 << 1 << -1.0 << qint64(3) << 0.0 << qint64(1);
        // Seeded t = 1000..1499; the new entry pushes out t = 1000, so the first is 1001, chars
        // 500 + 2 = 502, secs 500 + 1.5 = 501.5 and count 501: the totals keep what the list
        // dropped.
        QTest::newRow("501st record drops the oldest, count still grows")
            << 500 << Action(rec(2, 1.5, "x")) << 0 << 500 << 1001.0 << qint64(502) << 501.5 << qint64(501);
        QTest::newRow("clear") << 3 << Action([] { Store::clear(); return 0; }) << 0 << 0 << 0.0 << qint64(0) << 0.0 << qint64(0);
        QTest::newRow("re-import of own export adds nothing")
            << 3 << Action([] { return Store::importJSON(*Store::encode(Store::all())); }) << 0 << 3 << 1000.0 << qint64(3) << 3.0 << qint64(3);
        // Of 999.5, 1200.5 and 3000 only the last two rank among the 500 largest t, pushing out
        // 1000 and 1001; first t is 1002, chars and secs 500 + 2 + 2 = 504, count 502.
        QTest::newRow("3 new into a full history keep the 500 largest t, and count the 2 kept")
            << 500 << Action(imp(doc({entry(999.5, 2, 2), entry(1200.5, 2, 2), entry(3000, 2, 2)})))
            << 2 << 500 << 1002.0 << qint64(504) << 504.0 << qint64(502);
        QTest::newRow("3 newest into a full history")
            << 500 << Action(imp(doc({entry(2000, 2, 2), entry(2001, 2, 2), entry(3000, 2, 2)})))
            << 3 << 500 << 1003.0 << qint64(506) << 506.0 << qint64(503);
        QTest::newRow("entries older than a full history are not added nor counted")
            << 500 << Action(imp(doc({entry(10, 7, 9), entry(20, 7, 9)}))) << 0 << 500 << 1000.0 << qint64(500) << 500.0 << qint64(500);
        // t = 10 loses to the full history while 3000 pushes out 1000; only the kept one adds 2
        // chars, 2 s and 1 to the count.
        QTest::newRow("only the entries the limit keeps are counted")
            << 500 << Action(imp(doc({entry(10, 7, 9), entry(3000, 2, 2)}))) << 1 << 500 << 1001.0 << qint64(502) << 502.0 << qint64(501);
        // Given newest first, the import still keeps t = 1100..1599, and the list comes back
        // sorted.
        QTest::newRow("600 newest first keep and count the newest 500")
            << 0 << Action(imp([] {
                   QJsonArray a;
                   for (int i = 599; i >= 0; --i)
                       a.append(entry(1000 + i));
                   return doc(a);
               }())) << 500 << 500 << 1100.0 << qint64(500) << 500.0 << qint64(500);
        QTest::newRow("600 into an empty history keep and count 500")
            << 0 << Action(imp(seedDoc(600))) << 500 << 500 << 1100.0 << qint64(500) << 500.0 << qint64(500);
        // Two entries with the same new t in one file are both added, while re-importing the
        // store's own export adds none.
        QTest::newRow("same new t twice in one file adds both")
            << 3 << Action(imp(doc({entry(5000), entry(5000)}))) << 2 << 5 << 1000.0 << qint64(5) << 5.0 << qint64(5);
        // secs of -9 is stored as 0, so lifeSecs stays 1 while chars and count rise by one.
        QTest::newRow("negative imported seconds add nothing to the total")
            << 1 << Action(imp(doc({entry(5000, 1, -9)}))) << 1 << 2 << 1000.0 << qint64(2) << 1.0 << qint64(2);
        QTest::newRow("import into a fresh account counts once")
            << 0 << Action(imp(seedDoc(4))) << 4 << 4 << 1000.0 << qint64(4) << 4.0 << qint64(4);
        QTest::newRow("[] adds nothing") << 2 << Action(imp("[]")) << 0 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        // -1 marks a refused document; the seeded history and totals must stay as they were.
        QTest::newRow("{} is refused") << 2 << Action(imp("{}")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("missing text is refused")
            << 2 << Action(imp(R"([{"t":7,"chars":1,"secs":1}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("text of the wrong type is refused")
            << 2 << Action(imp(R"([{"t":7,"chars":1,"secs":1,"text":7}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("fractional chars is refused")
            << 2 << Action(imp(R"([{"t":7,"chars":1.5,"secs":1,"text":"a"}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        // One past the qint64 maximum.
        QTest::newRow("chars past 64 bits is refused")
            << 2 << Action(imp(R"([{"t":7,"chars":9223372036854775808,"secs":1,"text":"a"}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("secs past 64 bits is refused")
            << 2 << Action(imp(R"([{"t":7,"chars":1,"secs":1e300,"text":"a"}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("t past 64 bits is refused")
            << 2 << Action(imp(R"([{"t":-1e19,"chars":1,"secs":1,"text":"a"}])")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("not JSON is refused") << 2 << Action(imp("[{\"t\":")) << -1 << 2 << 1000.0 << qint64(2) << 2.0 << qint64(2);
        QTest::newRow("chars at the 64-bit edge saturate the total")
            << 0 << Action(imp(doc({entry(1, kMax), entry(2, kMax)}))) << 2 << 2 << 1.0 << kMax << 2.0 << qint64(2);
        QTest::newRow("correct rewrites text and chars, not the totals")
            << 3 << Action([] { return Store::correct(1001, QStringLiteral("改好👍🏽了")) == QStringLiteral("e1") ? 1 : 0; })
            << 1 << 3 << 1000.0 << qint64(3) << 3.0 << qint64(3);
        QTest::newRow("correct of an unknown t changes nothing")
            << 3 << Action([] { return Store::correct(1000.5, QStringLiteral("x")).has_value() ? 1 : 0; })
            << 0 << 3 << 1000.0 << qint64(3) << 3.0 << qint64(3);
    }

    void history()
    {
        QFETCH(int, seed);
        QFETCH(Action, action);
        QFETCH(int, result);
        QFETCH(int, size);
        QFETCH(double, firstT);

        // A seed of n entries must import all n, so each row starts from t = 1000..1000 + n − 1
        // with chars, secs and count all n.
        if (seed)
            QCOMPARE(Store::importJSON(seedDoc(seed)), seed);
        QCOMPARE(action(), result);

        const QList<Entry> list = Store::all();
        QCOMPARE(list.size(), size);
        // Rows with firstT below zero, or an empty result, skip this check.
        if (firstT >= 0 && size)
            QCOMPARE(list.first().t, firstT);
        // After every action the list must be sorted by ascending t.
        for (qsizetype i = 1; i < list.size(); ++i)
            QVERIFY(list[i - 1].t <= list[i].t);
        for (const Entry& e : list)
            QVERIFY(e.secs >= 0);

        const Store::Life life = Store::life();
        QTEST(life.chars, "lifeChars");
        QTEST(life.secs, "lifeSecs");
        QTEST(life.count, "lifeCount");
        // The totals are kept in the defaults, not only computed.
        QVERIFY(defaults().value(Store::lifetimeKey()).toMap().contains("count"));

        // What the defaults hold reads back to what the cache said.
        Store::dropCache();
        QCOMPARE(Store::all(), list);
        const QVariant stored = defaults().value(Store::historyKey());
        // The history is stored either as bytes or not at all.
        QVERIFY(!stored.isValid() || stored.typeId() == QMetaType::QByteArray);
    }

    void correctedEntryCountsGraphemes()
    {
        Store::importJSON(seedDoc(2));
        // The combining accent joins e, the skin-tone modifier joins the thumbs-up, and the two
        // regional indicators form one flag, so é, 👍🏽, the flag and 中 make 4 graphemes.
        QCOMPARE(Store::correct(1000, QStringLiteral("e\u0301👍🏽🇨🇳中")), QStringLiteral("e0"));
        QCOMPARE(Store::all().first().chars, qint64(4));
        // Correcting keeps the entry's seconds.
        QCOMPARE(Store::all().first().secs, 1.0);
    }

    void humanDuration_data()
    {
        QTest::addColumn<double>("secs");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("42") << 42.0 << "42" << "秒";
        // Seconds are floored: 59.9 shows 59.
        QTest::newRow("59.9") << 59.9 << "59" << "秒";
        QTest::newRow("60") << 60.0 << "1 分 0" << "秒";
        QTest::newRow("125") << 125.0 << "2 分 5" << "秒";
        // From one hour on the unit turns to minutes and seconds are dropped: 3725 s is 1 h 2 min
        // 5 s, shown as 1 小时 2 分.
        QTest::newRow("3600") << 3600.0 << "1 小时 0" << "分";
        QTest::newRow("3725") << 3725.0 << "1 小时 2" << "分";
        // 1e300 clamps to the qint64 maximum; 9223372036854775807 / 3600 gives 2562047788015215
        // hours and 1807 s left, which is 30 whole minutes.
        QTest::newRow("past 64 bits clamps") << 1e300 << "2562047788015215 小时 30" << "分";
        QTest::newRow("NaN") << qQNaN() << "0" << "秒";
    }

    void humanDuration()
    {
        QFETCH(double, secs);
        const Store::Duration d = Store::humanDuration(secs);
        QTEST(d.value, "value");
        QTEST(d.unit, "unit");
    }

    void speedAndTimeSaved_data()
    {
        QTest::addColumn<QVariant>("lifetime");
        QTest::addColumn<qint64>("perMin");
        QTest::addColumn<double>("saved");
        auto life = [](QVariant chars, QVariant secs) { return QVariant(QVariantMap{{"chars", chars}, {"secs", secs}, {"count", 1}}); };
        // Speed is chars × 60 / secs, 300 × 60 / 60 = 300; saved time is chars / 3 − secs, 300 / 3
        // − 60 = 40.
        QTest::newRow("300 in 60 s") << life(qint64(300), 60.0) << qint64(300) << 40.0;
        // 30 / 3 − 60 is negative, so saved time is floored at 0.
        QTest::newRow("30 in 60 s saves nothing") << life(qint64(30), 60.0) << qint64(30) << 0.0;
        // Speed reads 0 for one second, yet saved time is still 300 / 3 − 1 = 99.
        QTest::newRow("1 s is too short to measure") << life(qint64(300), 1.0) << qint64(0) << 99.0;
        QTest::newRow("secs written as an integer") << life(qint64(300), qint64(60)) << qint64(300) << 40.0;
        // kMax × 60 / 1.5 overflows, so speed clamps to kMax.
        QTest::newRow("speed past 64 bits clamps") << life(kMax, 1.5) << kMax << double(kMax) / 3.0 - 1.5;
        // A lifetime whose chars isn't a number is discarded and rebuilt from the history, empty
        // here, so both results are 0.
        QTest::newRow("chars as text: rebuilt from the empty history") << life("300", 60.0) << qint64(0) << 0.0;
        QTest::newRow("lifetime not a dictionary: rebuilt") << QVariant("junk") << qint64(0) << 0.0;
    }

    void speedAndTimeSaved()
    {
        QFETCH(QVariant, lifetime);
        defaults().setValue(Store::lifetimeKey(), lifetime);
        QTEST(Store::charsPerMin(), "perMin");
        QTEST(Store::savedSecs(), "saved");
    }

    void eachAccountHasItsOwnHistory()
    {
        // The name is trimmed before it picks the keys, so " alice\t" is the account alice.
        defaults().setValue("username", " alice\t");
        QCOMPARE(Store::acct(), QStringLiteral("alice"));
        Store::record(2, 1, "甲乙");
        defaults().setValue("username", "bob");
        QVERIFY(Store::all().isEmpty());
        Store::record(1, 1, "b");
        Store::record(1, 1, "b");
        QCOMPARE(Store::life().count, qint64(2));
        defaults().setValue("username", "alice");
        QCOMPARE(Store::all().size(), 1);
        QCOMPARE(Store::all().first().text, QStringLiteral("甲乙"));
        QCOMPARE(Store::life().chars, qint64(2));
        // Per-account keys are the base key, two underscores, then the account name.
        QVERIFY(defaults().contains("taviHistory__alice"));
        QVERIFY(defaults().contains("taviLifetime__bob"));

        // Signing out: empty, blank, absent or non-text names all mean the anonymous account.
        for (const QVariant& name : {QVariant(""), QVariant(" \t "), QVariant(), QVariant(qint64(7))}) {
            defaults().setValue("username", name);
            QCOMPARE(Store::acct(), QStringLiteral("_anon"));
            QVERIFY(Store::all().isEmpty());
        }
    }

    void logoutDropsTheCache()
    {
        Store::record(1, 1, "a");
        // Written behind the cache's back, as another process or a hand edit would.
        defaults().setValue(Store::historyKey(), seedDoc(2));
        // The cache still holds the one recorded entry; only after dropCache does Store read the
        // two written behind it.
        QCOMPARE(Store::all().size(), 1);
        Store::dropCache();
        QCOMPARE(Store::all().size(), 2);
    }

    void legacyMigration_data()
    {
        QTest::addColumn<QVariant>("legacyHistory");
        QTest::addColumn<QVariant>("legacyLife");
        QTest::addColumn<bool>("accountHasHistory");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("historyKeyLeft");
        QTest::addColumn<bool>("lifeKeyLeft");

        const QVariant h = seedDoc(3);
        const QVariant l = QVariantMap{{"chars", qint64(30)}, {"secs", 9.5}, {"count", qint64(7)}};
        // With no history for carol yet, both legacy keys move into carol's keys and are removed.
        QTest::newRow("both move") << h << l << false << 3 << qint64(7) << false << false;
        QTest::newRow("history only, totals rebuilt") << h << QVariant() << false << 3 << qint64(3) << false << false;
        QTest::newRow("totals only") << QVariant() << l << false << 0 << qint64(7) << false << false;
        // When carol already has a history, neither legacy key is touched and her one entry
        // stands, with totals rebuilt from it.
        QTest::newRow("account already has a history") << h << l << true << 1 << qint64(1) << true << true;
        // Only a legacy history stored as bytes is moved; a string or a list stays where it is.
        QTest::newRow("legacy history of the wrong type stays") << QVariant("[]") << QVariant() << false << 0 << qint64(0) << true << false;
        QTest::newRow("wrong-typed history stays, totals move") << QVariant(QVariantList{}) << l << false << 0 << qint64(7) << true << false;
    }

    void legacyMigration()
    {
        QFETCH(QVariant, legacyHistory);
        QFETCH(QVariant, legacyLife);
        QFETCH(bool, accountHasHistory);
        defaults().setValue("username", "carol");
        if (accountHasHistory)
            defaults().setValue("taviHistory__carol", doc({entry(1)}));
        defaults().setValue("taviHistory", legacyHistory);
        defaults().setValue("taviLifetime", legacyLife);

        QTEST(int(Store::all().size()), "size");
        QTEST(Store::life().count, "count");
        QTEST(defaults().contains("taviHistory"), "historyKeyLeft");
        QTEST(defaults().contains("taviLifetime"), "lifeKeyLeft");
        if (legacyHistory.typeId() == QMetaType::QByteArray && !accountHasHistory)
            QCOMPARE(defaults().value("taviHistory__carol"), legacyHistory);
    }

    void unreadableStoredHistory_data()
    {
        QTest::addColumn<QVariant>("stored");
        // The same JSON held as text instead of bytes is expected to read as unreadable.
        QTest::newRow("text instead of data") << QVariant(QString::fromUtf8(seedDoc(2)));
        QTest::newRow("a list") << QVariant(QVariantList{1, 2});
        QTest::newRow("broken JSON") << QVariant(QByteArray("[{\"t\":1,"));
        QTest::newRow("an object") << QVariant(QByteArray("{}"));
        QTest::newRow("absurd secs") << QVariant(QByteArray(R"([{"t":1,"chars":1,"secs":1e300,"text":"a"}])"));
    }

    void unreadableStoredHistory()
    {
        QFETCH(QVariant, stored);
        defaults().setValue(Store::historyKey(), stored);
        QVERIFY(Store::all().isEmpty());
        // Each unreadable history is reported to the system log with this fragment.
        QVERIFY(logged("STORE 历史"));
        // Reading leaves it alone; the next write replaces it.
        QCOMPARE(defaults().value(Store::historyKey()), stored);
        // With no readable history and no totals, the rebuilt totals are all zero.
        QCOMPARE(Store::life(), (Store::Life{0, 0, 0}));
        Store::record(1, 2, "a");
        // The next record replaces the unreadable value with a document of one entry.
        QCOMPARE(Store::decode(defaults().value(Store::historyKey()).toByteArray())->size(), 1);
    }

    void documentKeepsItsFormat()
    {
        // Compact, four keys, numbers that read back to the same doubles.
        const QList<Entry> list{{1765549484.123456789, 3, 2.5, "a\"b\\c/"},
                                {1765549485.0, 1, 0, "中\n\r\t\x01\x1f\u2028👍🏽"},
                                {1765500000.0, 0, 1e-7, ""},
                                {-0.5, -3, 9.2e18, "\u00e9e\u0301"}};
        const QByteArray data = *Store::encode(list);
        const QJsonArray a = QJsonDocument::fromJson(data).array();
        QCOMPARE(a.size(), list.size());
        // QJsonObject keys come back sorted, so this checks each entry has exactly these four.
        QCOMPARE(a[0].toObject().keys(), (QStringList{"chars", "secs", "t", "text"}));
        QVERIFY(!data.contains('\n'));
        // Equal entries after decoding: t, secs and the escaped texts all survive the round trip
        // exactly.
        QCOMPARE(*Store::decode(data), list);
        // A non-finite t makes encode return nothing instead of a document.
        QVERIFY(!Store::encode({{qInf(), 1, 1, "x"}}).has_value());
        // A broken UTF-16 text still makes a readable document.
        const auto lone = Store::decode(*Store::encode({{1, 1, 1, QString(QChar(0xD800)) + "x"}}));
        QVERIFY(lone.has_value());
        // Only the tail is checked; what the lone surrogate turns into is left open.
        QVERIFY(lone->first().text.endsWith('x'));
    }

    void readingABackup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        // A file exactly at the 4096-byte limit reads whole; one byte more is refused with no
        // data.
        QTest::newRow("at the limit") << "ok.json" << qint64(4096) << int(Store::BackupRead::Status::Ok);
        QTest::newRow("one byte past") << "big.json" << qint64(4097) << int(Store::BackupRead::Status::TooLarge);
        QTest::newRow("missing") << "" << qint64(0) << int(Store::BackupRead::Status::Unreadable);
        // "." is the temporary folder itself, which can't be read as a file.
        QTest::newRow("a folder") << "." << qint64(0) << int(Store::BackupRead::Status::Unreadable);
    }
    void readingABackup()
    {
        QFETCH(QString, name);
        QFETCH(qint64, size);
        QFETCH(int, status);
        QString path = m_home.filePath(name.isEmpty() ? QStringLiteral("absent.json") : name);
        if (size) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // resize makes a file of the wanted size without writing its bytes.
            QVERIFY(f.resize(size));
        }
        const Store::BackupRead r = Store::readBackup(path, 4096);
        QCOMPARE(int(r.status), status);
        QCOMPARE(r.data.size(), status == int(Store::BackupRead::Status::Ok) ? size : 0);
    }

    void aDeviceWithoutSizeIsCutOffAtTheLimit()
    {
        // /dev/zero reports no size and never ends, so the test expects readBackup to report
        // TooLarge at the 1 MiB limit instead of reading forever.
        const Store::BackupRead r = Store::readBackup(QStringLiteral("/dev/zero"), 1 << 20);
        QCOMPARE(r.status, Store::BackupRead::Status::TooLarge);
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "StoreTest.moc"
