// Backend against the fake service over real TLS sockets.
#include "engines/Backend.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/Defaults.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QThread>

using Reply = FakeService::Reply;

// Declaring the metatype lets QTest hold a QList<Reply> as a data column.
Q_DECLARE_METATYPE(QList<Reply>)

namespace {
// A distinct token value, so request headers can be matched against it and log lines searched for
// it.
const QString kToken = QStringLiteral("secret-token-42");
}

// init() gives every test a fresh platform, the service's base URL, a signed-in token and a reset
// service, so the requests and logs a test checks are only its own.
class BackendTest : public QObject {
    Q_OBJECT
    FakeService m_svc;

    Defaults& defaults() { return Platform::get().defaults(); }
    QStringList log() const { return FakePlatform::installed().systemLog().lines(); }

    // Fills the vocabulary cache the way the app does: through the service.
    void loadVocabulary(const QStringList& words)
    {
        m_svc.setVocabulary(words);
        const QStringList got = FakeService::offMain([] { return Backend::vocabReq("/api/vocab", "GET"); });
        QCOMPARE(got, words);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_svc.start());
        m_svc.trustInProcess();
    }

    // The fresh platform must come first, since the defaults written next live in it.
    void init()
    {
        FakePlatform::installFresh();
        defaults().setValue("baseURL", m_svc.baseURL());
        defaults().setValue("token", kToken);
        m_svc.reset();
    }

    // Each row lists the queued answers in order, how many requests must arrive, and the final
    // status and body. A 404 is not retried, so "never" is never sent. Three 408s stop at the
    // third try, returning "c" and leaving "d" unsent. A 401 is final, with an empty body that is
    // still present.
    void post_retries_data()
    {
        QTest::addColumn<QList<Reply>>("answers");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("503 503 200") << QList<Reply>{Reply::code(503), Reply::code(503), Reply::raw("ok")} << 3 << 200 << QByteArray("ok");
        QTest::newRow("404 once") << QList<Reply>{Reply::raw("gone", 404), Reply::raw("never")} << 1 << 404 << QByteArray("gone");
        QTest::newRow("408 three times") << QList<Reply>{Reply::raw("a", 408), Reply::raw("b", 408), Reply::raw("c", 408), Reply::raw("d")}
                                         << 3 << 408 << QByteArray("c");
        QTest::newRow("401 is final") << QList<Reply>{Reply::code(401), Reply::raw("x")} << 1 << 401 << QByteArray();
    }

    void post_retries()
    {
        QFETCH(QList<Reply>, answers);
        QFETCH(int, attempts);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (const Reply& r : answers)
            m_svc.enqueue("/api/x", r);
        const Backend::Response r = FakeService::offMain([] { return Backend::post("/api/x", "payload", "text/plain"); });
        QCOMPARE(r.status, status);
        QVERIFY(r.body.has_value());
        QCOMPARE(*r.body, body);

        const QList<FakeService::Request> got = m_svc.requests("/api/x");
        QCOMPARE(got.size(), attempts);
        // The wait before the second try is at least 400 ms and before the third at least 1200 ms,
        // measured between the times the server received the requests.
        const qint64 pauses[] = {400, 1200};
        for (int i = 1; i < got.size(); ++i)
            QVERIFY2(got[i].atMs - got[i - 1].atMs >= pauses[i - 1], "retried before the pause was over");
        for (const FakeService::Request& req : got) {
            QCOMPARE(req.method, QByteArray("POST"));
            QCOMPARE(req.body, QByteArray("payload"));
            QCOMPARE(req.header("content-type"), QByteArray("text/plain"));
            QCOMPARE(req.header("x-token"), kToken.toUtf8());
        }
        // Each attempt logs one line with its try number, and the numbers must run 1, 2, 3 in
        // order, up to the attempt count.
        const QRegularExpression line("^TAVI POST /api/x try(\\d) code=(\\d+) bytes=(\\d+) \\d+ms$");
        int tries = 0;
        for (const QString& l : log())
            if (line.match(l).hasMatch())
                QCOMPARE(line.match(l).captured(1).toInt(), ++tries);
        QCOMPARE(tries, attempts);
    }

    void post_withoutAnswerRetriesAndGivesZero()
    {
        // Listening and then closing yields a local port with no listener, so each connection is
        // refused.
        QTcpServer closed; // a port nobody listens on once it is closed again
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        defaults().setValue("baseURL", QStringLiteral("https://127.0.0.1:%1/app").arg(port));
        const Backend::Response r = FakeService::offMain([] { return Backend::post("/api/y", "b", "text/plain"); });
        // With no answer at all, status is 0 and the body is absent, after three logged tries that
        // each report a network error.
        QCOMPARE(r.status, 0);
        QVERIFY(!r.body);
        QCOMPARE(log().filter(QRegularExpression("^TAVI POST /api/y net-err: .+")).size(), 3);
        QCOMPARE(log().filter(QRegularExpression("^TAVI POST /api/y try[123] code=0 bytes=0 \\d+ms$")).size(), 3);
    }

    // An unparsable base URL is caught before any socket opens. postOnce gives 0, login gives
    // "地址错误", vocabReq gives an empty list, and the server sees nothing.
    void badBaseUrlSendsNothing()
    {
        defaults().setValue("baseURL", "not a url");
        QCOMPARE(FakeService::offMain([] { return Backend::postOnce("/api/y", "b", "text/plain"); }).status, 0);
        QCOMPARE(FakeService::offMain([] { return Backend::login("u", "p", "c", "1234"); }), std::optional<QString>("地址错误"));
        QCOMPARE(FakeService::offMain([] { return Backend::vocabReq("/api/vocab", "GET"); }), QStringList());
        QVERIFY(m_svc.requests().isEmpty());
    }

    // Transcribe gives "" unless a 200 answer is a JSON object with a string "text". Polish falls
    // back to its input, "ni hao", for anything but a 200 object with "result". That includes JSON
    // nested 100000 levels deep.
    void transcribeAndPolishAnswers_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<Reply>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("transcribe text") << "transcribe" << Reply::json({{"text", "你好"}}) << "你好";
        QTest::newRow("transcribe not JSON") << "transcribe" << Reply::raw("<html>ok</html>") << "";
        QTest::newRow("transcribe text not a string") << "transcribe" << Reply::json({{"text", 5}}) << "";
        QTest::newRow("transcribe array") << "transcribe" << Reply::raw("[\"text\"]", 200, "application/json") << "";
        QTest::newRow("transcribe 400 with text") << "transcribe" << Reply::json({{"text", "x"}}, 400) << "";
        QTest::newRow("polish result") << "polish" << Reply::json({{"result", "你好。"}}) << "你好。";
        QTest::newRow("polish not JSON") << "polish" << Reply::raw("oops") << "ni hao";
        QTest::newRow("polish no result") << "polish" << Reply::json({{"text", "z"}}) << "ni hao";
        QTest::newRow("polish too deep") << "polish" << Reply::raw(QByteArray(100000, '[') + QByteArray(100000, ']')) << "ni hao";
        QTest::newRow("polish 404") << "polish" << Reply::json({{"detail", "no"}}, 404) << "ni hao";
    }

    void transcribeAndPolishAnswers()
    {
        QFETCH(QString, op);
        QFETCH(Reply, answer);
        QFETCH(QString, expected);
        const QString path = op == "transcribe" ? "/api/transcribe" : "/api/polish";
        m_svc.enqueue(path, answer);
        // The explicit length keeps the embedded zero bytes, so the body comparison checks a
        // binary upload of exactly 16 bytes.
        const QByteArray audio("RIFF\0\0\0\0WAVEdata", 16);
        const QString got = FakeService::offMain([&] {
            return op == "transcribe" ? Backend::transcribe(audio) : Backend::polish("ni hao");
        });
        QCOMPARE(got, expected);
        const FakeService::Request req = m_svc.requests(path).value(0);
        QCOMPARE(req.header("x-token"), kToken.toUtf8());
        if (op == "transcribe") {
            QCOMPARE(req.header("content-type"), QByteArray("application/octet-stream"));
            QCOMPARE(req.body, audio);
        } else {
            QCOMPARE(req.header("content-type"), QByteArray("application/json"));
            QCOMPARE(req.json(), QJsonObject({{"text", "ni hao"}}));
        }
    }

    // An empty message means the row expects AuthError. 402 takes its message from "detail",
    // either as a string or from the object's "msg". A bare 402 gives the generic refusal text.
    void transcribeAndPolishThrow_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<Reply>("answer");
        QTest::addColumn<QString>("message"); // empty: AuthError
        for (const QString op : {"transcribe", "polish"}) {
            QTest::addRow("%s 401", qPrintable(op)) << op << Reply::json({{"detail", "expired"}}, 401) << "";
            QTest::addRow("%s 402 detail", qPrintable(op)) << op << Reply::json({{"detail", "额度已用完"}}, 402) << "额度已用完";
            QTest::addRow("%s 402 msg", qPrintable(op)) << op << Reply::json({{"detail", QJsonObject{{"msg", "M"}, {"title", "T"}}}}, 402) << "M";
            QTest::addRow("%s 402 bare", qPrintable(op)) << op << Reply::code(402, "nope") << "请求被拒绝,请稍后再试";
        }
    }

    void transcribeAndPolishThrow()
    {
        QFETCH(QString, op);
        QFETCH(Reply, answer);
        QFETCH(QString, message);
        const QString path = op == "transcribe" ? "/api/transcribe" : "/api/polish";
        m_svc.enqueue(path, answer);
        // The sentinel stays only if nothing was thrown, and then the comparison shows it.
        QString caught = "nothing thrown";
        FakeService::offMain([&] {
            try {
                op == "transcribe" ? Backend::transcribe("a") : Backend::polish("t");
            } catch (const AuthError&) {
                caught = "";
            } catch (const BackendError& e) {
                caught = e.message;
            }
        });
        QCOMPARE(caught, message);
        // A 401 or 402 is answered without a retry: exactly one request.
        QCOMPARE(m_svc.requests(path).size(), 1);
    }

    // "detail" is read only from a top-level object. A string is taken as it is, an object gives
    // "msg" before "title", and anything else gives no value.
    void detail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("present");
        QTest::newRow("string") << QByteArray(R"({"detail":"bad"})") << "bad" << true;
        QTest::newRow("object msg") << QByteArray(R"({"detail":{"msg":"m","title":"t"}})") << "m" << true;
        QTest::newRow("object title") << QByteArray(R"({"detail":{"title":"t"}})") << "t" << true;
        QTest::newRow("object neither") << QByteArray(R"({"detail":{"code":1}})") << "" << false;
        QTest::newRow("number") << QByteArray(R"({"detail":3})") << "" << false;
        QTest::newRow("error only") << QByteArray(R"({"error":"e"})") << "" << false;
        QTest::newRow("not JSON") << QByteArray("detail") << "" << false;
        QTest::newRow("array") << QByteArray(R"([{"detail":"x"}])") << "" << false;
    }

    // detail() parses a body directly, with no request and no offMain.
    void detail()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(bool, present);
        const std::optional<QString> d = Backend::detail(body);
        QCOMPARE(d.has_value(), present);
        if (present)
            QCOMPARE(*d, expected);
    }

    // Login succeeds on any non-empty string token, even under status 500. Otherwise it reports
    // the "error" key or a string "detail". An object detail or an empty object gives "登录失败", and
    // an unparsable answer or a reset gives "网络错误". sms requires "ok" to be boolean true; the
    // string "true" counts as failure and shows the detail.
    void accountAnswers_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<Reply>("answer");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("login token") << "login" << Reply::json({{"token", "t1"}}) << "";
        QTest::newRow("login empty token, detail") << "login" << Reply::json({{"token", ""}, {"detail", "x"}}) << "x";
        QTest::newRow("login error key") << "login" << Reply::json({{"error", "验证码错误"}}, 400) << "验证码错误";
        QTest::newRow("login detail object") << "login" << Reply::json({{"detail", QJsonObject{{"msg", "m"}}}}) << "登录失败";
        QTest::newRow("login nothing usable") << "login" << Reply::json({}) << "登录失败";
        QTest::newRow("login not JSON") << "login" << Reply::raw("<html>") << "网络错误";
        QTest::newRow("login reset") << "login" << Reply::resets() << "网络错误";
        QTest::newRow("login token with 500") << "login" << Reply::json({{"token", "t2"}}, 500) << "";
        QTest::newRow("register token") << "register" << Reply::json({{"token", "t3"}}) << "";
        QTest::newRow("register fallback") << "register" << Reply::json({{"token", 7}}) << "注册失败";
        QTest::newRow("sms ok") << "sms" << Reply::json({{"ok", true}}) << "";
        QTest::newRow("sms not ok") << "sms" << Reply::json({{"ok", false}}) << "发送失败";
        QTest::newRow("sms ok as string") << "sms" << Reply::json({{"ok", "true"}, {"detail", "手机号错误"}}) << "手机号错误";
    }

    void accountAnswers()
    {
        QFETCH(QString, op);
        QFETCH(Reply, answer);
        QFETCH(QString, error);
        // The token is cleared first, so whatever is stored afterwards can only come from the
        // answer.
        defaults().setValue("token", "");
        const QString path = op == "login" ? "/api/login" : op == "register" ? "/api/register" : "/api/send_sms";
        m_svc.setDefault(path, answer); // a dropped connection is resent once by Qt itself
        const std::optional<QString> got = FakeService::offMain([&] {
            if (op == "login")
                return Backend::login("alice", "pw", "cid", "1234");
            if (op == "register")
                return Backend::registerAccount("alice", "pw", "13800000000", "5678");
            return Backend::sendSms("13800000000", "cid", "1234");
        });
        QCOMPARE(got.value_or(QString()), error);
        QCOMPARE(got.has_value(), !error.isEmpty());
        // A reset carries no body, which gives an empty object here, so its expected stored token
        // is empty.
        const QJsonObject stored = answer.body.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(answer.body).object();
        // Only a successful login or register stores the answer's token; sms never stores one, and
        // a failure leaves it empty.
        if (!got && op != "sms")
            QCOMPARE(defaults().string("token"), stored.value("token").toString());
        else
            QCOMPARE(defaults().string("token"), QString());

        const FakeService::Request req = m_svc.requests(path).value(0);
        // Account calls are sent without any x-token header. Signed-out list requests differ: they
        // still carry the header, empty.
        QVERIFY(!req.headers.contains("x-token"));
        QCOMPARE(req.header("content-type"), QByteArray("application/json"));
        const QJsonObject body = req.json();
        if (op == "login")
            QCOMPARE(body, QJsonObject({{"username", "alice"}, {"password", "pw"}, {"captcha_id", "cid"},
                                        {"captcha", "1234"}, {"device", Backend::deviceId()}}));
        else if (op == "register")
            QCOMPARE(body, QJsonObject({{"username", "alice"}, {"password", "pw"}, {"phone", "13800000000"},
                                        {"sms_code", "5678"}, {"device", Backend::deviceId()}}));
        else
            QCOMPARE(body, QJsonObject({{"phone", "13800000000"}, {"captcha_id", "cid"}, {"captcha", "1234"}}));
    }

    // The second answer lacks "image" and the third is a 503. Both give no captcha, and three
    // calls make exactly three requests, so captcha fetches are not retried.
    void captcha()
    {
        m_svc.enqueue("/api/captcha", Reply::json({{"id", "c1"}, {"image", "aGk="}}));
        m_svc.enqueue("/api/captcha", Reply::json({{"id", "c2"}}));
        m_svc.enqueue("/api/captcha", Reply::raw("busy", 503));
        const auto first = FakeService::offMain([] { return Backend::fetchCaptcha(); });
        QVERIFY(first);
        QCOMPARE(first->id, QString("c1"));
        QCOMPARE(first->imageB64, QString("aGk="));
        QVERIFY(!FakeService::offMain([] { return Backend::fetchCaptcha(); }));
        QVERIFY(!FakeService::offMain([] { return Backend::fetchCaptcha(); }));
        QCOMPARE(m_svc.requests("/api/captcha").size(), 3);
        QCOMPARE(m_svc.requests("/api/captcha").value(0).method, QByteArray("GET"));
        QVERIFY(!m_svc.requests("/api/captcha").value(0).headers.contains("x-token"));
    }

    // The id is an upper-case version-4 UUID, stored under "deviceId" and reused. A value already
    // stored is returned unchanged, even if it is not a UUID.
    void deviceIdIsKeptUpperCaseUuid()
    {
        const QString id = Backend::deviceId();
        QVERIFY(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$").match(id).hasMatch());
        QCOMPARE(defaults().string("deviceId"), id);
        QCOMPARE(Backend::deviceId(), id);
        defaults().setValue("deviceId", "MINE");
        QCOMPARE(Backend::deviceId(), QString("MINE"));
    }

    // Logout leaves "token" as an empty string rather than removing it, but removes "username"
    // entirely.
    void logoutForgetsTheAccount()
    {
        defaults().setValue("username", "alice");
        Backend::logout();
        QCOMPARE(defaults().value("token"), QVariant(QString("")));
        QVERIFY(!defaults().contains("username"));
    }

    // The entry splits at its first arrow and each side is trimmed of spaces and tabs but not of
    // line breaks, so "a\n→b" keeps "a\n". Equal or empty sides give no pair. Any entry containing
    // "→" is never a term, paired or not.
    void vocabularyPairRules_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("wrong"); // empty: no pair
        QTest::addColumn<QString>("right");
        QTest::newRow("spaces around arrow") << "苹果 → 平果" << "苹果" << "平果";
        QTest::newRow("no spaces") << "a→b" << "a" << "b";
        QTest::newRow("tabs trimmed") << "\ta\t→\tb\t" << "a" << "b";
        QTest::newRow("equal sides") << "同 → 同" << "" << "";
        QTest::newRow("empty left") << " → b" << "" << "";
        QTest::newRow("empty right") << "a → " << "" << "";
        QTest::newRow("two arrows") << "a → b → c" << "a" << "b → c";
        QTest::newRow("line break kept") << "a\n→b" << "a\n" << "b";
        QTest::newRow("term") << "Kubernetes" << "" << "";
    }

    void vocabularyPairRules()
    {
        QFETCH(QString, entry);
        QFETCH(QString, wrong);
        QFETCH(QString, right);
        loadVocabulary({entry});
        const QList<Backend::Pair> pairs = Backend::correctionPairs();
        QCOMPARE(pairs.size(), wrong.isEmpty() ? 0 : 1);
        if (!wrong.isEmpty())
            QCOMPARE(pairs.first(), Backend::Pair(wrong, right));
        QCOMPARE(Backend::personalTerms(), entry.contains("→") ? QStringList() : QStringList{entry});
    }

    // Global pairs with an empty side or two equal sides are dropped, leaving B→C. Personal pairs
    // apply first: "A" becomes "B", then the global pair makes it "C". Matching is case-sensitive,
    // so "xAyBz a" becomes "xCyCz a" with the lower-case a untouched.
    void personalThenGlobalCorrectionsChain()
    {
        loadVocabulary({"术语", "A→B"});
        m_svc.setCorrections({{"B", "C"}, {"", "x"}, {"same", "same"}, {"y", ""}});
        const QList<Backend::Pair> global = FakeService::offMain([] { return Backend::globalCorrectionsFetch(); });
        QCOMPARE(global, QList<Backend::Pair>({{"B", "C"}}));
        QCOMPARE(Backend::applyCorrections("A"), QString("C"));
        QCOMPARE(Backend::applyCorrections("xAyBz a"), QString("xCyCz a"));
        QCOMPARE(Backend::applyCorrections(""), QString(""));
        QCOMPARE(Backend::personalTerms(), QStringList{"术语"});
        const FakeService::Request req = m_svc.requests("/api/ondevice/corrections").value(0);
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.header("x-token"), kToken.toUtf8());
    }

    // clearCaches empties both the personal list and the global pairs, so "AB" passes through
    // unchanged.
    void clearCachesEmptiesBoth()
    {
        loadVocabulary({"术语", "A→B"});
        m_svc.setCorrections({{"B", "C"}});
        FakeService::offMain([] { return Backend::globalCorrectionsFetch(); });
        QCOMPARE(Backend::applyCorrections("A"), QString("C"));
        Backend::clearCaches();
        QVERIFY(Backend::personalTerms().isEmpty());
        QVERIFY(Backend::correctionPairs().isEmpty());
        QCOMPARE(Backend::applyCorrections("AB"), QString("AB"));
    }

    // A list asked for under the previous account arrives after the switch: it is
    // handed to its caller but never lands in the caches.
    void listsFromBeforeAClearAreNotCached()
    {
        Backend::clearCaches();
        // Both answers are held back 600 ms so the clear below can happen while they are in
        // flight.
        m_svc.enqueue("/api/vocab", Reply::json({{"words", QJsonArray{"旧账号的词", "X→Y"}}}).after(600));
        m_svc.enqueue("/api/ondevice/corrections", Reply::json({{"corrections", QJsonArray{QJsonObject{{"wrong", "Y"}, {"right", "Z"}}}}}).after(600));
        // Plain threads are used instead of offMain so that the main thread can clear the caches
        // while the requests are still waiting.
        QThread* vocab = QThread::create([] { Backend::vocabReq("/api/vocab", "GET"); });
        QThread* corrections = QThread::create([] { Backend::globalCorrectionsFetch(); });
        vocab->start();
        corrections->start();
        // The clear waits until the server has recorded both requests, which puts it after they
        // were sent and before they were answered.
        QTRY_VERIFY(m_svc.requests("/api/vocab").size() == 1 && m_svc.requests("/api/ondevice/corrections").size() == 1);
        Backend::clearCaches();
        QTRY_VERIFY_WITH_TIMEOUT(vocab->isFinished() && corrections->isFinished(), 20000);
        // The threads are deleted only after both have finished.
        delete vocab;
        delete corrections;
        QVERIFY(Backend::personalTerms().isEmpty());
        QCOMPARE(Backend::applyCorrections("XY"), QString("XY"));
        // The next account's lists land as usual.
        loadVocabulary({"新词"});
        QCOMPARE(Backend::personalTerms(), QStringList{"新词"});
    }

    // Answers that are no use leave the caches as they were and give an empty list.
    void unusableListAnswers_data()
    {
        QTest::addColumn<Reply>("answer");
        QTest::newRow("not JSON") << Reply::raw("words");
        QTest::newRow("words not an array") << Reply::json({{"words", "a"}});
        QTest::newRow("words with a number") << Reply::json({{"words", QJsonArray{"a", 1}}});
        // 200000 nested brackets and a 40 MiB body must both be refused without changing the
        // caches.
        QTest::newRow("deeply nested") << Reply::raw(QByteArray(200000, '[') + QByteArray(200000, ']'));
        QTest::newRow("too large") << Reply::raw(QByteArray(40 * 1024 * 1024, ' ') + "{}");
        QTest::newRow("reset") << Reply::resets();
        QTest::newRow("401") << Reply::json({{"detail", "expired"}}, 401);
    }

    void unusableListAnswers()
    {
        QFETCH(Reply, answer);
        // Known contents are loaded first, so any change caused by a bad answer would show up in
        // the checks below.
        loadVocabulary({"keep", "A→B"});
        m_svc.setCorrections({{"B", "C"}});
        FakeService::offMain([] { Backend::globalCorrectionsFetch(); });
        m_svc.setDefault("/api/vocab", answer);
        m_svc.setDefault("/api/ondevice/corrections", answer);
        m_svc.setDefault("/api/quick_replies", answer);
        QCOMPARE(FakeService::offMain([] { return Backend::vocabReq("/api/vocab", "GET"); }), QStringList());
        QCOMPARE(FakeService::offMain([] { return Backend::globalCorrectionsFetch(); }), QList<Backend::Pair>());
        QCOMPARE(FakeService::offMain([] { return Backend::quickReplyReq("/api/quick_replies", "GET"); }), QStringList());
        // quickReplyTry marks every one of these answers as failed by returning no value at all.
        QVERIFY(!FakeService::offMain([] { return Backend::quickReplyTry("/api/quick_replies", "GET"); }));
        QCOMPARE(Backend::personalTerms(), QStringList{"keep"});
        QCOMPARE(Backend::applyCorrections("A"), QString("C"));
        QVERIFY(log().filter("TAVI API GET /api/vocab").size() >= 1);
    }

    // The failure-aware quick-reply call tells an empty account from an answer that failed.
    void quickReplyTryTellsEmptyFromFailure()
    {
        // An empty account gives an engaged optional holding an empty list, not a missing value.
        m_svc.setQuickReplies({});
        const std::optional<QStringList> empty = FakeService::offMain([] { return Backend::quickReplyTry("/api/quick_replies", "GET"); });
        QVERIFY(empty);
        QVERIFY(empty->isEmpty());
        const std::optional<QStringList> saved = FakeService::offMain([] {
            return Backend::quickReplyTry("/api/quick_replies/save", "POST", QJsonObject{{"items", QJsonArray{"好的", "收到"}}});
        });
        QCOMPARE(saved, std::optional<QStringList>(QStringList{"好的", "收到"}));
        // A refusal that still carries a list is a failure here; the older call keeps reading the list.
        m_svc.setDefault("/api/quick_replies", Reply::json({{"items", QJsonArray{"旧"}}}, 503));
        QVERIFY(!FakeService::offMain([] { return Backend::quickReplyTry("/api/quick_replies", "GET"); }));
        QCOMPARE(FakeService::offMain([] { return Backend::quickReplyReq("/api/quick_replies", "GET"); }), QStringList{"旧"});
        QVERIFY(!log().filter("API GET /api/quick_replies refused (code=503)").isEmpty());
    }

    // A server that never answers costs one time-out, not a hang.
    void silentServerTimesOut()
    {
        // A server that accepts but never answers yields an empty pair list once the time-out
        // passes.
        m_svc.enqueue("/api/ondevice/corrections", Reply::hangs());
        QCOMPARE(FakeService::offMain([] { return Backend::globalCorrectionsFetch(); }), QList<Backend::Pair>());
    }

    // No request is sent for an empty event list, a missing token or an empty token. With a token,
    // a single queued 500 is followed by a second request, and the result is 200.
    void flywheelIngestNeedsTokenAndEvents()
    {
        const QJsonArray events{QJsonObject{{"action", "filled"}}};
        QCOMPARE(FakeService::offMain([] { return Backend::flywheelIngest({}); }), 0);
        defaults().remove("token");
        QCOMPARE(FakeService::offMain([&] { return Backend::flywheelIngest(events); }), 0);
        defaults().setValue("token", "");
        QCOMPARE(FakeService::offMain([&] { return Backend::flywheelIngest(events); }), 0);
        QVERIFY(m_svc.requests().isEmpty());
        defaults().setValue("token", kToken);
        m_svc.enqueue("/api/flywheel/ingest", Reply::code(500));
        QCOMPARE(FakeService::offMain([&] { return Backend::flywheelIngest(events); }), 200);
        const QList<FakeService::Request> got = m_svc.requests("/api/flywheel/ingest");
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1].json(), QJsonObject({{"events", events}}));
        QCOMPARE(got[1].header("x-token"), kToken.toUtf8());
    }

    // Signed out, a list request still carries x-token, empty. It is a GET with a JSON content
    // type and no body.
    void signedOutRequestsCarryAnEmptyToken()
    {
        defaults().remove("token");
        FakeService::offMain([] { Backend::vocabReq("/api/vocab", "GET"); });
        const FakeService::Request req = m_svc.requests("/api/vocab").value(0);
        QVERIFY(req.headers.contains("x-token"));
        QCOMPARE(req.header("x-token"), QByteArray());
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.header("content-type"), QByteArray("application/json"));
        QVERIFY(req.body.isEmpty());
    }

    // The token appears both in the login answer and in request headers, and no log line may
    // contain it.
    void tokenNeverLogged()
    {
        m_svc.enqueue("/api/login", Reply::json({{"token", kToken}}));
        FakeService::offMain([] {
            Backend::login("u", "p", "c", "1");
            Backend::vocabReq("/api/vocab", "GET");
        });
        for (const QString& l : log())
            QVERIFY2(!l.contains(kToken), qPrintable(l));
    }

#ifdef QT_NO_DEBUG
    // Called on the main thread by mistake it still answers instead of deadlocking.
    void mainThreadCallStillWorks()
    {
        // This test is compiled only where QT_NO_DEBUG is defined, and it calls quickReplyReq
        // directly without offMain.
        m_svc.setQuickReplies({"好的"});
        QCOMPARE(Backend::quickReplyReq("/api/quick_replies", "GET"), QStringList{"好的"});
    }
#endif
};

// The main uses a QCoreApplication with no GUI; the event loop it provides is what the QTRY macros
// spin while they wait.
QTEST_GUILESS_MAIN(BackendTest)
#include "BackendTest.moc"
