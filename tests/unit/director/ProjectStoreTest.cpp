/*
 * Checks how projects are stored under the kProjects key in defaults: a JSON byte array written
 * with a fixed field order. Optional fields left unset stay absent. DMsg::make strips a leading
 * speaker prefix. Data that cannot be read loads as an empty list, is copied aside under a
 * ".broken-" key and is logged. init installs a fresh fake platform before each case, so each case
 * starts with empty defaults.
 */
#include "director/DirectorKeys.h"
#include "director/ProjectStore.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {
Defaults& defaults() { return Platform::get().defaults(); }

// This collects every key made from the projects key plus ".broken-", where unreadable data is put
// aside.
QStringList brokenKeys()
{
    QStringList out;
    for (const QString& k : defaults().keys()) {
        if (k.startsWith(DirectorKeys::kProjects + ".broken-"))
            out << k;
    }
    return out;
}
} // namespace

class ProjectStoreTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { FakePlatform::installFresh(); }

    void prefixes_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("stored");
        // Only a leading "总监:" or "老板:" is stripped; the same prefix later in the text is kept.
        QTest::newRow("director prefix") << "总监:好的" << "好的";
        QTest::newRow("boss prefix") << "老板:做个页面" << "做个页面";
        QTest::newRow("prefix elsewhere kept") << "我说 总监:好" << "我说 总监:好";
        QTest::newRow("no prefix") << "你好" << "你好";
    }
    void prefixes()
    {
        QFETCH(QString, in);
        QFETCH(QString, stored);
        QCOMPARE(DMsg::make("director", in).text, stored);
    }

    void optionalFieldsStayAbsent()
    {
        // After load and save the bytes must match exactly, so a record without optional fields
        // writes none of them back.
        const QByteArray stored = R"([{"name":"a","path":"/p/a","worker":"claude","chat":[{"tag":"boss","text":"x"}]}])";
        defaults().setValue(DirectorKeys::kProjects, stored);
        const auto list = ProjectStore::load(defaults());
        QCOMPARE(list.size(), size_t(1));
        QVERIFY(!list[0].sessionId && !list[0].ctxTokens && !list[0].mode && !list[0].isTask);
        ProjectStore::save(defaults(), list);
        QCOMPARE(defaults().value(DirectorKeys::kProjects).toByteArray(), stored);
    }

    void roundTripKeepsFieldOrder()
    {
        // create drops the trailing slash from the path and takes the project name from the last
        // path component.
        DProject p = DProject::create("/home/u/my-site/", "qwen");
        QCOMPARE(p.name, QString("my-site"));
        p.sessionId = "s1";
        p.ctxTokens = 150000;
        p.mode = "full";
        p.isTask = true;
        p.chat.push_back(DMsg::make("director", "总监:好"));
        ProjectStore::save(defaults(), {p});
        // Fields are written as name, path, worker, sessionId, chat, ctxTokens, mode, isTask, and
        // the director message is stored without its "总监:" prefix.
        QCOMPARE(defaults().value(DirectorKeys::kProjects).toByteArray(),
                 QByteArray(R"([{"name":"my-site","path":"/home/u/my-site","worker":"qwen","sessionId":"s1",)"
                            R"("chat":[{"tag":"director","text":"好"}],"ctxTokens":150000,"mode":"full","isTask":true}])"));
        const auto back = ProjectStore::load(defaults());
        QCOMPARE(back.size(), size_t(1));
        QCOMPARE(back[0].ctxTokens.value_or(0), qint64(150000));
        QVERIFY(brokenKeys().isEmpty());
    }

    void unreadableKeptAside_data()
    {
        QTest::addColumn<QVariant>("stored");
        // Each row is rejected as a whole: missing chat, invalid JSON, an object instead of an
        // array, a message without text, ctxTokens as a string, or a QString rather than bytes.
        QTest::newRow("record without chat") << QVariant(QByteArray(R"([{"name":"a","path":"/a","worker":"claude"}])"));
        QTest::newRow("not JSON") << QVariant(QByteArray("[{broken"));
        QTest::newRow("an object, not an array") << QVariant(QByteArray(R"({"name":"a"})"));
        QTest::newRow("message without text") << QVariant(QByteArray(R"([{"name":"a","path":"/a","worker":"claude","chat":[{"tag":"boss"}]}])"));
        QTest::newRow("ctxTokens a string") << QVariant(QByteArray(R"([{"name":"a","path":"/a","worker":"claude","chat":[],"ctxTokens":"9"}])"));
        QTest::newRow("a string, not data") << QVariant(QString("[]"));
    }
    void unreadableKeptAside()
    {
        QFETCH(QVariant, stored);
        defaults().setValue(DirectorKeys::kProjects, stored);
        // A failed load gives an empty list and exactly one backup key holding the original value.
        // Saving an empty list afterwards leaves that backup untouched, and a system log line
        // names the key.
        QVERIFY(ProjectStore::load(defaults()).empty());
        const QStringList kept = brokenKeys();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(defaults().value(kept[0]), stored);
        ProjectStore::save(defaults(), {});
        QCOMPARE(defaults().value(kept[0]), stored);
        bool logged = false;
        for (const QString& l : FakePlatform::installed().systemLog().lines())
            logged = logged || l.contains(kept[0]);
        QVERIFY(logged);
    }

    void awkwardTextsRoundTrip()
    {
        // The text mixes a quote, a backslash, a newline, a tab, control byte 0x01, an emoji
        // outside the BMP and U+2028; the stored bytes must still parse as a JSON array and give
        // back the same text.
        const QString text = QString("引号\" 反斜杠\\ 换行\n制表\t\x01 表情😀 ") + QChar(0x2028);
        DProject p = DProject::create("/a", "claude");
        p.chat.push_back({"boss", text});
        ProjectStore::save(defaults(), {p});
        const QByteArray stored = defaults().value(DirectorKeys::kProjects).toByteArray();
        QVERIFY(QJsonDocument::fromJson(stored).isArray());
        QCOMPARE(ProjectStore::load(defaults()).at(0).chat.at(0).text, text);
    }

    void absentKeyIsEmptyWithoutBackup()
    {
        // A key that was never written loads as empty and creates no backup.
        QVERIFY(ProjectStore::load(defaults()).empty());
        QVERIFY(brokenKeys().isEmpty());
    }

    void manyMessagesKept()
    {
        DProject p = DProject::create("/a", "claude");
        // With 20000 messages, the last one coming back as "19999" shows that none were dropped
        // and the order was kept.
        for (int i = 0; i < 20000; ++i)
            p.chat.push_back({"boss", QString::number(i)});
        ProjectStore::save(defaults(), {p});
        const auto back = ProjectStore::load(defaults());
        QCOMPARE(back.at(0).chat.size(), size_t(20000));
        QCOMPARE(back.at(0).chat.back().text, QString("19999"));
    }
};

QTEST_GUILESS_MAIN(ProjectStoreTest)
#include "ProjectStoreTest.moc"
