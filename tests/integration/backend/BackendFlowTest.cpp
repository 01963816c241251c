// One account's day against the fake service: sign in, vocabulary, quick replies, events.
#include "engines/Backend.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePlatform.h"

#include <QJsonArray>
#include <QTest>

// One test walks through the whole flow on a single service, so each step relies on the server and
// cache state that the steps before it left behind.
class BackendFlowTest : public QObject {
    Q_OBJECT
    FakeService m_svc;

private slots:
    // The fake platform is installed before baseURL is written, because the defaults written here
    // belong to that platform.
    void initTestCase()
    {
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
        FakePlatform::installFresh();
        Platform::get().defaults().setValue("baseURL", m_svc.baseURL());
    }

    // The service is given the token to issue, the account's vocabulary and the global corrections
    // before any sign-in happens.
    void signInThenUseTheAccount()
    {
        Defaults& d = Platform::get().defaults();
        m_svc.setIssuedToken("tok-alice");
        m_svc.setVocabulary({"Kubernetes"});
        m_svc.setCorrections({{"扣子", "Coze"}});

        // Nothing to refresh while signed out.
        Backend::refreshVocabCacheAsync();

        // Every network call runs through offMain, which returns the lambda's result; the
        // captcha's id is what the login below sends.
        const auto captcha = FakeService::offMain([] { return Backend::fetchCaptcha(); });
        QVERIFY(captcha);
        const std::optional<QString> err = FakeService::offMain([&] {
            return Backend::login("alice", "pw", captcha->id, "1234");
        });
        // login gives no value on success and an error message otherwise, which is why the message
        // is printed when one is present.
        QVERIFY2(!err, qPrintable(err.value_or(QString())));
        QCOMPARE(d.string("token"), QString("tok-alice"));
        // Signing in alone asks for no vocabulary; only the refresh below does.
        QVERIFY(m_svc.requests("/api/vocab").isEmpty());

        Backend::refreshVocabCacheAsync();
        QTRY_COMPARE(Backend::personalTerms(), QStringList{"Kubernetes"});
        // The corrections fetched during the refresh are applied as plain substring replacements.
        QTRY_COMPARE(Backend::applyCorrections("打开扣子"), QString("打开Coze"));

        // Each add answers with the account's whole list after the add. An entry holding "→"
        // becomes a correction pair, and the reply updates the cache that applyCorrections reads.
        const QStringList afterAdd = FakeService::offMain([] {
            Backend::vocabReq("/api/vocab/add", "POST", QJsonObject{{"text", "泰维"}});
            return Backend::vocabReq("/api/vocab/add", "POST", QJsonObject{{"text", "太为 → 泰维"}});
        });
        QCOMPARE(afterAdd, QStringList({"Kubernetes", "泰维", "太为 → 泰维"}));
        QCOMPARE(Backend::applyCorrections("太为"), QString("泰维"));

        const QStringList afterDelete = FakeService::offMain([] {
            return Backend::vocabReq("/api/vocab/delete", "POST", QJsonObject{{"word", "Kubernetes"}});
        });
        QCOMPARE(afterDelete, QStringList({"泰维", "太为 → 泰维"}));
        // Arrow entries are pairs, not terms, so only "泰维" remains a personal term.
        QCOMPARE(Backend::personalTerms(), QStringList{"泰维"});
        QCOMPARE(FakeService::offMain([] { return Backend::vocabReq("/api/vocab", "GET"); }), afterDelete);

        const QStringList saved = FakeService::offMain([] {
            return Backend::quickReplyReq("/api/quick_replies/save", "POST", QJsonObject{{"items", QJsonArray{"好的", "马上到"}}});
        });
        QCOMPARE(saved, QStringList({"好的", "马上到"}));
        QCOMPARE(FakeService::offMain([] { return Backend::quickReplyReq("/api/quick_replies", "GET"); }), saved);

        const QJsonArray events{QJsonObject{{"action", "filled"}, {"final", "你好"}},
                                QJsonObject{{"action", "cancelled"}}};
        QCOMPARE(FakeService::offMain([&] { return Backend::flywheelIngest(events); }), 200);

        // Every call after sign-in must carry the issued token; only the captcha and login
        // requests come before it.
        for (const FakeService::Request& r : m_svc.requests()) {
            if (r.path == "/api/captcha" || r.path == "/api/login")
                continue;
            QCOMPARE(r.header("x-token"), QByteArray("tok-alice"));
        }
        QCOMPARE(m_svc.requests("/api/flywheel/ingest").value(0).json().value("events").toArray(), events);
        const QList<FakeService::Request> adds = m_svc.requests("/api/vocab/add");
        QCOMPARE(adds.size(), 2);
        QCOMPARE(adds[1].json(), QJsonObject({{"text", "太为 → 泰维"}}));
        QCOMPARE(m_svc.requests("/api/vocab/delete").value(0).json(), QJsonObject({{"word", "Kubernetes"}}));
        QCOMPARE(m_svc.requests("/api/quick_replies").value(0).method, QByteArray("GET"));

        // After logout the stored token is empty, and flywheelIngest returns 0 with no request
        // sent.
        Backend::logout();
        QCOMPARE(d.string("token"), QString());
        QCOMPARE(FakeService::offMain([&] { return Backend::flywheelIngest(events); }), 0);
    }
};

QTEST_GUILESS_MAIN(BackendFlowTest)
#include "BackendFlowTest.moc"
