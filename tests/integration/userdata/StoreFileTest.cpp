/*
 * Checks that a user's history and lifetime totals written through Store land in a real JSON
 * defaults file and read back the same after reopening it. FilePlatform puts FileDefaults under
 * the fake platform. reopen installs a fresh one on the same path and drops Store's cache, so the
 * second read has to come from the file.
 */
#include "platform/common/FileDefaults.h"
#include "platform/fake/FakePlatform.h"
#include "userdata/Store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The fake platform with the real defaults file underneath.
class FilePlatform : public FakePlatform {
public:
    explicit FilePlatform(const QString& path) { m_defaults = std::make_unique<FileDefaults>(path); }
};

FileDefaults& reopen(const QString& path)
{
    Platform::install(std::make_unique<FilePlatform>(path));
    // Without this, Store could answer from memory and the reload would prove nothing.
    Store::dropCache();
    return static_cast<FileDefaults&>(Platform::get().defaults());
}
} // namespace

class StoreFileTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }

    void historySurvivesTheDefaultsFile()
    {
        const QString path = m_home.path() + "/defaults.json";
        FileDefaults& d = reopen(path);
        QVERIFY(d.loadProblem().isEmpty());
        d.setValue("username", "dana");
        Store::record(3, 60.0, "三个字");
        Store::record(2, 1.25, "\"引号\"\n换行");
        const QList<Entry> before = Store::all();
        // Writes the file so its raw JSON can be read back below.
        d.sync();

        // The history is a data value; the totals keep their number types.
        const QJsonObject file = QJsonDocument::fromJson([&] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }()).object();
        const QJsonObject history = file.value("taviHistory__dana").toObject();
        QCOMPARE(history.keys(), QStringList{"$data"});
        // The history key carries the user name. Its only member holds base64 of Store's encoded
        // entries, which decode to the same list.
        QCOMPARE(Store::decode(QByteArray::fromBase64(history.value("$data").toString().toLatin1())), before);

        FileDefaults& again = reopen(path);
        QCOMPARE(again.value("taviLifetime__dana").toMap().value("secs").typeId(), int(QMetaType::Double));
        QCOMPARE(again.value("taviLifetime__dana").toMap().value("chars").typeId(), int(QMetaType::LongLong));
        QCOMPARE(Store::all(), before);
        // 5 is 3 + 2 characters, 61.25 is 60.0 + 1.25 seconds, and 2 is the number of records.
        QCOMPARE(Store::life(), (Store::Life{5, 61.25, 2}));
        // 5 characters over 61.25 seconds is about 4.9 per minute; the expected 4 shows the
        // fraction is dropped, not rounded.
        QCOMPARE(Store::charsPerMin(), qint64(4));
    }
};

QTEST_GUILESS_MAIN(StoreFileTest)
#include "StoreFileTest.moc"
