/*
 * Checks how a streaming session turns the stored service address and token into a secure
 * websocket URL, and what happens when that address cannot be used. Each data row writes both
 * settings into the fake platform's shared defaults, builds the URL with wsURL, and parses it back
 * with socketURL. That round trip proves that scheme, path and token come out as expected. The
 * last case starts a real session against a refused address and watches the fake microphone and
 * the failure callback.
 */
#include "engines/StreamSession.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePlatform.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

class StreamUrlTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // The home must be set before the fake platform is installed, so that everything it stores
    // lands in the temporary directory.
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        FakePlatform::installFresh();
    }

    // The host (and port) of the base URL, always wss, the token escaped for a query.
    void socketUrlFromSettings_data()
    {
        QTest::addColumn<QVariant>("baseURL");
        QTest::addColumn<QVariant>("token");
        QTest::addColumn<QString>("url");
        // An invalid QVariant stands for a setting with no value: a missing token gives an empty
        // query value, and a missing base falls back to the build's default host.
        const QVariant absent;
        // Only the authority survives: host and port are kept, while the scheme and the "/app/v2"
        // path are both replaced by wss and "/stream/ws".
        QTest::newRow("http, port 8443, two-segment path")
            << QVariant("http://svc.example.com:8443/app/v2") << QVariant("t0k") << "wss://svc.example.com:8443/stream/ws?token=t0k";
        QTest::newRow("no scheme") << QVariant("svc.example.com/app") << QVariant("t") << "wss://svc.example.com/stream/ws?token=t";
        QTest::newRow("no scheme, no path") << QVariant("10.0.0.2:9000") << QVariant("t") << "wss://10.0.0.2:9000/stream/ws?token=t";
        QTest::newRow("empty token") << QVariant("https://svc.example.com/app") << QVariant("") << "wss://svc.example.com/stream/ws?token=";
        QTest::newRow("absent token") << QVariant("https://svc.example.com/app") << absent << "wss://svc.example.com/stream/ws?token=";
        QTest::newRow("wss base, trailing slash") << QVariant("wss://svc.example.com/") << QVariant("t") << "wss://svc.example.com/stream/ws?token=t";
        QTest::newRow("absent base: the build's default host")
            << absent << QVariant("t") << "wss://" + QUrl(TAVI_DEFAULT_BASE_URL).authority() + "/stream/ws?token=t";
        QTest::newRow("scheme twice: the first one counts")
            << QVariant("https://a.example/x://b.example/") << QVariant("t") << "wss://a.example/stream/ws?token=t";
        // Every query delimiter is percent-encoded, for example '+' as %2B and a space as %20. The
        // fully decoded value therefore equals the token exactly.
        QTest::newRow("token with query delimiters")
            << QVariant("https://svc.example.com/app") << QVariant("a+b/c=d&e f#g?") << "wss://svc.example.com/stream/ws?token=a%2Bb%2Fc%3Dd%26e%20f%23g%3F";
        QTest::newRow("non-ASCII token")
            << QVariant("https://svc.example.com/app") << QVariant("令牌") << "wss://svc.example.com/stream/ws?token=%E4%BB%A4%E7%89%8C";
    }
    void socketUrlFromSettings()
    {
        QFETCH(QVariant, baseURL);
        QFETCH(QVariant, token);
        QFETCH(QString, url);
        // The defaults are shared by all rows. Each row overwrites both keys, so no earlier row's
        // values leak into the next one.
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", baseURL);
        d.setValue("token", token);
        QCOMPARE(StreamSession::wsURL(), url);
        // socketURL yields an empty optional when it refuses a URL, so a value here means the
        // built URL is usable.
        const std::optional<QUrl> parsed = StreamSession::socketURL(url);
        QVERIFY(parsed);
        QCOMPARE(parsed->scheme(), QString("wss"));
        QCOMPARE(parsed->path(), QString("/stream/ws"));
        // For the absent-token row, QVariant::toString gives an empty string, which matches the
        // empty value after "token=".
        QCOMPARE(QUrlQuery(*parsed).queryItemValue("token", QUrl::FullyDecoded), token.toString());
    }

    // Host parts that a socket URL cannot hold, or that would quietly point elsewhere.
    void unusableHostsAreRefused_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::newRow("empty host") << "https:///app";
        QTest::newRow("space") << "https://svc example.com/app";
        QTest::newRow("query in host") << "https://svc.example.com?x=1";
        QTest::newRow("fragment in host") << "https://svc.example.com#frag";
        QTest::newRow("credentials") << "https://user@evil.example/app";
        QTest::newRow("backslash") << "https://svc.example.com\\evil/app";
        QTest::newRow("bad port") << "https://svc.example.com:port/app";
        QTest::newRow("control character") << "https://svc\x01.example.com/app";
    }
    // The two-argument wsURL builds from an explicit base and token, so these rows never touch the
    // stored settings.
    void unusableHostsAreRefused()
    {
        QFETCH(QString, baseURL);
        QVERIFY(!StreamSession::socketURL(StreamSession::wsURL(baseURL, "t")));
    }

    // No socket can be opened: the utterance fails at once and the microphone stays off.
    void unusableBaseUrlFailsWithoutCapture()
    {
        // A base with a space in its host is one that socketURL refuses.
        Platform::get().defaults().setValue("baseURL", "https://svc example.com/app");
        StreamSession session;
        int fails = 0;
        VoiceSession::Callbacks cb;
        cb.onFail = [&] { ++fails; };
        session.start(cb);
        // Checked right after start, before any events run, so the microphone was never switched
        // on, not even briefly.
        QVERIFY(!FakePlatform::installed().audioInput().isRunning());
        // The failure may arrive through the event loop, so the check waits, and it must fire
        // exactly once.
        QTRY_COMPARE(fails, 1);
        QVERIFY(!session.bufferedWav());
        // Cancelling after the failure ends the session before it goes out of scope.
        session.cancel();
    }
};

QTEST_GUILESS_MAIN(StreamUrlTest)
#include "StreamUrlTest.moc"
