#include "platform/common/FileDefaults.h"
#include "platform/fake/FakePlatform.h"
#include "userdata/Store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A full history of typical dictations (about 40 characters each).
void fillHistory()
{
    QJsonArray a;
    const QString text = QStringLiteral("今天下午三点开会,记得把上周的数据报表带过来,顺便通知一下小王和小李。");
    for (int i = 0; i < Store::kMaxEntries; ++i)
        a.append(QJsonObject{{"t", 1765500000.0 + i * 37.25}, {"chars", 38}, {"secs", 6.4}, {"text", text}});
    QCOMPARE(Store::importJSON(QJsonDocument(a).toJson(QJsonDocument::Compact)), Store::kMaxEntries);
}
} // namespace

class StoreBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }

    void recordIntoFullHistory()
    {
        FakePlatform::installFresh();
        Store::dropCache();
        fillHistory();
        const QString text = QStringLiteral("好的,我马上过去。");
        QBENCHMARK {
            Store::record(9, 2.1, text);
        }
        QCOMPARE(Store::all().size(), Store::kMaxEntries);
    }

    // The same with the defaults file written after every record, as the main loop does.
    void recordIntoFullHistoryWithFile()
    {
        FakePlatform::installFresh();
        Store::dropCache();
        // Qt runs a benchmark function more than once: start from an empty file each time.
        QFile::remove(m_home.path() + "/defaults.json");
        auto file = std::make_unique<FileDefaults>(m_home.path() + "/defaults.json");
        FileDefaults* fd = file.get();
        class P : public FakePlatform {
        public:
            explicit P(std::unique_ptr<Defaults> d) { m_defaults = std::move(d); }
        };
        Platform::install(std::make_unique<P>(std::move(file)));
        fillHistory();
        const QString text = QStringLiteral("好的,我马上过去。");
        QBENCHMARK {
            Store::record(9, 2.1, text);
            fd->sync();
        }
    }
};

QTEST_GUILESS_MAIN(StoreBench)
#include "StoreBench.moc"
