// Local mode's vocabulary and quick replies: the service's list requests answered from the
// settings file in the service's shapes, and what the engines make of them.
#include "engines/Backend.h"
#include "engines/LocalLists.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {
Defaults& defaults() { return Platform::get().defaults(); }
QJsonObject text(const QString& t) { return {{"text", t}}; }
QJsonObject word(const QString& w) { return {{"word", w}}; }
} // namespace

class LocalListsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    void init()
    {
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        // Nothing listens here: a request that reached the network would fail.
        defaults().setValue("baseURL", "https://127.0.0.1:9/app");
        defaults().setValue("localMode", true);
        Backend::clearCaches();
    }

    void vocabularyKeptInTheSettings()
    {
        QCOMPARE(Backend::vocabTry("/api/vocab", "GET"), std::optional<QStringList>(QStringList{}));
        QCOMPARE(Backend::vocabTry("/api/vocab/add", "POST", text("  音豆 ")), std::optional<QStringList>(QStringList{"音豆"}));
        QCOMPARE(Backend::vocabTry("/api/vocab/add", "POST", text("他门→他们")), std::optional<QStringList>(QStringList{"音豆", "他门→他们"}));
        // A repeat changes nothing; an empty text is refused like the service refuses it.
        QCOMPARE(Backend::vocabTry("/api/vocab/add", "POST", text("音豆")), std::optional<QStringList>(QStringList{"音豆", "他门→他们"}));
        QVERIFY(!Backend::vocabTry("/api/vocab/add", "POST", text("  ")));
        QCOMPARE(defaults().value("localVocab"), QVariant(QVariantList{"音豆", "他门→他们"}));
        QCOMPARE(Backend::vocabTry("/api/vocab/delete", "POST", word("音豆")), std::optional<QStringList>(QStringList{"他门→他们"}));
        QCOMPARE(LocalLists::vocabulary(), QStringList{"他门→他们"});
    }

    void quickRepliesKeptInTheSettings()
    {
        const QJsonObject save{{"items", QJsonArray{"好的", "", "马上到"}}};
        QCOMPARE(Backend::quickReplyTry("/api/quick_replies/save", "POST", save), std::optional<QStringList>(QStringList{"好的", "马上到"}));
        QCOMPARE(Backend::quickReplyTry("/api/quick_replies", "GET"), std::optional<QStringList>(QStringList{"好的", "马上到"}));
        QCOMPARE(defaults().value("localQuickReplies"), QVariant(QVariantList{"好的", "马上到"}));
        // A list with something else than text is refused whole; the stored one stays.
        QVERIFY(!Backend::quickReplyTry("/api/quick_replies/save", "POST", QJsonObject{{"items", QJsonArray{"x", 3}}}));
        QCOMPARE(Backend::quickReplyReq("/api/quick_replies", "GET"), (QStringList{"好的", "马上到"}));
    }

    void damagedSettingsReadAsEmpty_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("read");
        QTest::newRow("text") << QVariant("音豆") << QStringList{};
        QTest::newRow("number") << QVariant(qint64(3)) << QStringList{};
        QTest::newRow("mixed list keeps its texts") << QVariant(QVariantList{"甲", qint64(1), "", "乙"}) << QStringList{"甲", "乙"};
    }

    void damagedSettingsReadAsEmpty()
    {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, read);
        defaults().setValue("localVocab", stored);
        QCOMPARE(Backend::vocabTry("/api/vocab", "GET"), std::optional<QStringList>(read));
    }

    // A correction pair of the local vocabulary applies to what the engines produce, and
    // a plain word is a term for the polisher.
    void localPairsApply()
    {
        Backend::vocabTry("/api/vocab/add", "POST", text("他门 → 他们"));
        Backend::vocabTry("/api/vocab/add", "POST", text("音豆"));
        Backend::clearCaches();
        Backend::refreshVocabCacheAsync();
        QTRY_COMPARE(Backend::personalTerms(), QStringList{"音豆"});
        QCOMPARE(Backend::applyCorrections("他门都来了"), QStringLiteral("他们都来了"));
    }

    // Signed in, the lists are the service's: the local ones are neither read nor changed.
    void signedInLeavesThemAlone()
    {
        defaults().setValue("localVocab", QVariantList{"本机词"});
        defaults().setValue("token", "tok");
        QVERIFY(!Backend::vocabTry("/api/vocab", "GET"));
        QVERIFY(!Backend::vocabTry("/api/vocab/add", "POST", text("新词")));
        QCOMPARE(LocalLists::vocabulary(), QStringList{"本机词"});
    }
};

QTEST_GUILESS_MAIN(LocalListsTest)
#include "LocalListsTest.moc"
