/*
 * Tests FileDefaults against a real JSON file. Each round trip sets a value in one instance, lets
 * its destruction write the file, and reads it back with a fresh instance, checking the type as
 * well as the value. Hand-written files check how JSON numbers, base64 "$data" objects, odd
 * strings and nulls come back. Broken files must be moved aside while new values still save. A
 * writer process killed mid-run must leave a file that loads without problems.
 */
#include "platform/common/FileDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

class DefaultsFileTest : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

private slots:
    void typesSurviveARoundTrip_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("type");
        QTest::newRow("true") << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("false is not 0") << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("integer") << QVariant(qint64(61)) << int(QMetaType::LongLong);
        // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so the integer must not
        // pass through a double.
        QTest::newRow("large integer") << QVariant(qint64(9007199254740993)) << int(QMetaType::LongLong);
        // An integral double such as 3.0 must come back as a Double, not as an integer.
        QTest::newRow("integral double stays double") << QVariant(3.0) << int(QMetaType::Double);
        QTest::newRow("double") << QVariant(0.25) << int(QMetaType::Double);
        QTest::newRow("string") << QVariant(QStringLiteral("音豆 \"quoted\"\n")) << int(QMetaType::QString);
        QTest::newRow("data") << QVariant(QByteArray("\x00\x01\xff[]", 5)) << int(QMetaType::QByteArray);
        QTest::newRow("array") << QVariant(QVariantList{1LL, QStringLiteral("a"), false}) << int(QMetaType::QVariantList);
        QTest::newRow("object") << QVariant(QVariantMap{{"k", 2.5}, {"d", QByteArray("x")}}) << int(QMetaType::QVariantMap);
    }

    void typesSurviveARoundTrip()
    {
        QFETCH(QVariant, value);
        QFETCH(int, type);
        QTemporaryDir dir;
        // The TaviMac subfolder does not exist yet, so saving has to create it.
        const QString path = dir.path() + "/TaviMac/defaults.json";
        {
            FileDefaults d(path);
            d.setValue(QStringLiteral("k"), value);
        } // destruction writes
        FileDefaults back(path);
        const QVariant v = back.value(QStringLiteral("k"));
        QCOMPARE(v.typeId(), type);
        QCOMPARE(v, value);
    }

    void handEditedFileReadsWithTypes()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        // {"$data": "aGk="} decodes as base64 to the bytes "hi". A "$data" holding a number is not
        // data. 1.0 and 1e2 are doubles even though they are integral.
        write(path, R"({"hotKey": 54, "ratio": 1.0, "exp": 1e2, "useOnDevice": false, "blob": {"$data": "aGk="}, "nested": {"$data": 5}})");
        FileDefaults d(path);
        QCOMPARE(d.value("hotKey").typeId(), int(QMetaType::LongLong));
        QCOMPARE(d.value("ratio").typeId(), int(QMetaType::Double));
        QCOMPARE(d.value("exp").typeId(), int(QMetaType::Double));
        QCOMPARE(d.intOr("hotKey", 61), 54);
        QCOMPARE(d.intOr("ratio", 61), 61); // a double is not an integer setting
        QVERIFY(d.isFalse("useOnDevice"));
        QCOMPARE(d.value("blob").toByteArray(), QByteArray("hi"));
        // An object that only looks like data stays an object.
        QCOMPARE(d.value("nested").typeId(), int(QMetaType::QVariantMap));
        QVERIFY(d.loadProblem().isEmpty());
    }

    void oddButValidValuesAreKept()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        // The 30-digit number overflows qint64 and comes back as a double. The escaped pair
        // becomes one character. The lone surrogate becomes U+FFFD. A null value leaves the key
        // absent.
        write(path, R"({"huge": 123456789012345678901234567890, "pair": "\ud83c\udf99", "lone": "a\ud800b", "gone": null})");
        FileDefaults d(path);
        QVERIFY(d.loadProblem().isEmpty());
        QCOMPARE(d.value("huge").typeId(), int(QMetaType::Double));
        QCOMPARE(d.string("pair"), QString::fromUtf8("\xf0\x9f\x8e\x99"));
        QCOMPARE(d.string("lone"), QString::fromUtf8("a\xef\xbf\xbd" "b"));
        QVERIFY(!d.contains("gone"));
    }

    void brokenFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"token\": \"abc\"");
        QTest::newRow("JSON but not an object") << QByteArray("[1,2,3]");
        QTest::newRow("binary garbage") << QByteArray("\xff\xfe\x00\x01", 4);
        // 200000 opening brackets that are never closed.
        QTest::newRow("nested deeper than the stack allows") << QByteArray("{\"a\":") + QByteArray(200000, '[');
    }

    void brokenFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        write(path, content);
        {
            FileDefaults d(path);
            QVERIFY(d.keys().isEmpty());
            QVERIFY(d.loadProblem().contains("kept aside"));
            // A value set after a failed load must still be saved over the broken file, whose
            // original bytes stay in the single broken-* copy.
            d.setValue("onboardShown", true);
        }
        const QStringList aside = QDir(dir.path()).entryList({"defaults.json.broken-*"});
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.path() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(FileDefaults(path).boolOr("onboardShown", false), true);
    }

    void killedWriterLeavesAWholeFile()
    {
        const QString writer = qEnvironmentVariable("TAVI_TEST_BIN") + "/tests/fixtures/defaultswriter";
        QVERIFY2(QFile::exists(writer), qPrintable(writer));
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.json";
        // Five rounds. In each, the writer is killed 20 to 99 ms after its first output. The test
        // expects a full 64 KiB blob and a non-negative counter every time.
        for (int round = 0; round < 5; ++round) {
            QProcess p;
            p.start(writer, {path});
            QVERIFY(p.waitForReadyRead(10000));
            QTest::qWait(20 + QRandomGenerator::global()->bounded(80));
            p.kill();
            p.waitForFinished();
            FileDefaults d(path);
            QVERIFY2(d.loadProblem().isEmpty(), qPrintable(d.loadProblem()));
            QCOMPARE(d.value("blob").toByteArray().size(), 64 * 1024);
            QVERIFY(d.intOr("counter", -1) >= 0);
        }
    }
};

QTEST_GUILESS_MAIN(DefaultsFileTest)
#include "DefaultsFileTest.moc"
