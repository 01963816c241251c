// The sign-in and registration windows as a person meets them: a real window under a
// private X server, the service faked over TLS, every control found and driven through
// the accessibility tree by what it shows (elemscan), Esc sent through XTest.
#include "e2e/support/AccessTree.h"
#include "e2e/support/ServiceThread.h"
#include "fixtures/fakeservice/FakeService.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <functional>
#include <memory>

// Xlib's KeyCode typedef is renamed only while its headers are read, and the macro is dropped
// afterwards, so no other KeyCode declaration in this file collides with it.
#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

using Reply = FakeService::Reply;

namespace {
// A raw X keycode rather than a keysym, because XTestFakeKeyEvent takes keycodes.
constexpr int kEsc = 9;

// Builds a solid w x h PNG and returns it base64-encoded; base64 is plain ASCII, so the Latin-1
// conversion loses nothing.
QString picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// The default argument is evaluated on each call, so every captcha reply without an explicit image
// gets a fresh 100 x 30 picture.
Reply captcha(const QString& id, const QString& image = picture(100, 30))
{
    return Reply::json({{"id", id}, {"image", image}});
}

// A PNG header that claims w x h pixels, with a CRC the decoder accepts.
QString pngHeaderOnly(quint32 w, quint32 h)
{
    // Bitwise CRC-32 over the reflected polynomial: 0u - (crc & 1u) is all ones when the low bit
    // is set and zero otherwise, so the polynomial is XORed in only on odd values.
    auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xffffffffu;
        for (char ch : data) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    // Lays out one PNG chunk: a big-endian payload length, the type, the payload, then a CRC over
    // type plus payload (not over the length).
    auto chunk = [&](const QByteArray& type, const QByteArray& payload) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(payload.size()), out.data());
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(type + payload), crc.data());
        return out + type + payload + crc;
    };
    // The 13-byte header takes width and height big-endian in its first eight bytes; the bytes the
    // code does not set stay zero.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(w, ihdr.data());
    qToBigEndian<quint32>(h, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 2;
    // The body is only a few bytes, so a 20000 x 20000 claim rests on the header alone and
    // anything reading it sees the full claimed size.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr)
        + chunk("IDAT", QByteArray::fromHex("789c030000000001"));
    return QString::fromLatin1(png.toBase64());
}

// The account window fixture with its own home and the fake service as its service.
class Demo {
public:
    // Every Demo gets its own temporary home, with a defaults file pointing at the fake service.
    // If that file cannot be written, the constructor returns early: no process starts and ok()
    // stays false.
    Demo(const QString& mode, const QString& baseURL, const QString& cert)
    {
        QDir().mkpath(m_home.path() + "/.config/TaviMac");
        QFile defaults(m_home.path() + "/.config/TaviMac/defaults.json");
        if (!defaults.open(QIODevice::WriteOnly))
            return;
        defaults.write(QJsonDocument(QJsonObject{{"baseURL", baseURL}}).toJson());
        defaults.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVI_HOME", m_home.path());
        env.insert("TAVI_EXTRA_CA_CERTS", cert);
        // Both platform variables are dropped so the child does not inherit a platform choice from
        // the test's own environment.
        env.remove("TAVI_PLATFORM");
        env.remove("QT_QPA_PLATFORM");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testBinary("tests/fixtures/accountdemo"), {mode});
        // ok() requires both a start within 10 s and a "ready" line within the default 30 s.
        m_ok = m_process.waitForStarted(10000) && waitFor("ready");
    }
    // m_home is declared before m_process, so the process is destroyed first and its home
    // directory is removed only after it has been killed.
    ~Demo()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ok() const { return m_ok; }
    QString pid() const { return QString::number(m_process.processId()); }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Whether the fixture has printed this line, waiting up to `ms` for it.
    bool waitFor(const QString& line, int ms = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        do {
            m_out += m_process.readAllStandardOutput();
            if (lines().contains(line))
                return true;
            m_process.waitForReadyRead(100);
        } while (clock.elapsed() < ms);
        return false;
    }
    // Counts exact matches across all output read so far, so it can show that a line such as
    // "done" appeared exactly once.
    int count(const QString& line)
    {
        m_out += m_process.readAllStandardOutput();
        return lines().count(line);
    }
    // Reads back what the child has written to its defaults file; a missing or unreadable file
    // gives an empty object, so the callers' comparisons fail rather than throw.
    QJsonObject defaults() const
    {
        QFile f(m_home.path() + "/.config/TaviMac/defaults.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

private:
    // Splitting on '\n' keeps a partly read last line as its own entry, so it can only match once
    // the rest of it has been read.
    QStringList lines() const { return QString::fromUtf8(m_out).split('\n'); }
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_out;
    bool m_ok = false;
};

} // namespace

// A single fake service and X connection last the whole run, while each test function opens its
// own Demo.
class LoginDialogTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ServiceThread> m_svc;
    std::unique_ptr<Demo> m_demo;
    Display* m_display = nullptr;

    // The lambda reads m_demo at query time, so the tree follows whichever fixture is current; it
    // must only be queried after openDemo.
    AccessTree m_tree{[this] { return m_demo->pid(); }};

    // Thin forwarders, so the tests read as label-driven actions on the current fixture's window.
    QStringList labels() { return m_tree.labels(); }
    Node find(const QString& label) { return m_tree.find(label); }
    Node waitNode(const QString& label, const std::function<bool(const Node&)>& ready = {}) { return m_tree.waitNode(label, ready); }
    bool shows(const QString& label) { return m_tree.shows(label); }
    bool press(const QString& label) { return m_tree.press(label); }
    bool setText(const QString& label, const QString& text) { return m_tree.setText(label, text); }
    void openDemo(const QString& mode = QStringLiteral("login"))
    {
        // The fixture learns the service address and the certificate to trust from the running
        // fake service, so its TLS calls reach the fake service.
        m_demo = std::make_unique<Demo>(mode, (*m_svc)->baseURL(), (*m_svc)->certificatePath());
        QVERIFY(m_demo->ok());
    }
    // One JSON object per request recorded at path, in the order requests() returns them.
    QList<QJsonObject> bodies(const QString& path)
    {
        QList<QJsonObject> out;
        for (const FakeService::Request& r : (*m_svc)->requests(path))
            out << r.json();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Skips the whole class unless both DISPLAY and TAVI_TEST_BIN are set.
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        m_svc = std::make_unique<ServiceThread>();
        QVERIFY(m_svc->ok());
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
    }

    void cleanupTestCase()
    {
        // The child is killed before the service it talks to is torn down, and the display is
        // closed last.
        m_demo.reset();
        m_svc.reset();
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Each test starts with a service reset and ends with its fixture gone, so nothing started by
    // one test carries into the next.
    void init() { (*m_svc)->reset(); }
    void cleanup() { m_demo.reset(); }

    void signInSendsWhatWasTypedWithTheCaptchaId()
    {
        (*m_svc)->enqueue("/api/captcha", captcha("cap-e2e"));
        openDemo();
        // Every control is there under the words it shows.
        QVERIFY(waitNode("登录", [](const Node& n) { return n.enabled; }).found());
        const QStringList all = labels();
        for (const char* label : {"登录「音豆」", "登录你的音豆账号（同一账号多端通用）", "用户名", "密码",
                                  "输入图中字符（点「换一张」可刷新）", "验证码图片", "注册新账号", "换一张", "取消"})
            QVERIFY2(all.contains(QString::fromUtf8(label)), label);
        // Leading and trailing whitespace in the name and in the captcha is expected to be trimmed
        // (" alice\t" becomes "alice", " ab12 " becomes "ab12"), while the password is sent
        // exactly as typed.
        QVERIFY(setText("用户名", " alice\t"));
        QVERIFY(setText("密码", "s3cret!"));
        QVERIFY(setText("输入图中字符（点「换一张」可刷新）", " ab12 "));
        QVERIFY(press("登录"));
        QVERIFY(m_demo->waitFor("done"));
        // value(0) yields an empty object when no login request arrived, so the comparisons below
        // fail instead of indexing out of range.
        const QJsonObject sent = bodies("/api/login").value(0);
        QCOMPARE(sent.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(sent.value("password").toString(), QStringLiteral("s3cret!"));
        QCOMPARE(sent.value("captcha_id").toString(), QStringLiteral("cap-e2e"));
        QCOMPARE(sent.value("captcha").toString(), QStringLiteral("ab12"));
        QVERIFY(!sent.value("device").toString().isEmpty());
        QVERIFY(m_demo->waitFor("closed"));
        QVERIFY(shows("登录成功 ✓"));
        QVERIFY(shows("现在按一下「右 Alt」就能开始语音输入了"));
        // The defaults file is written some time after the window closes, so it is polled for up
        // to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(m_demo->defaults().value("username").toString(), QStringLiteral("alice"), 20000);
        QCOMPARE(m_demo->defaults().value("token").toString(), QStringLiteral("tok-fake"));
        QVERIFY(press("好"));
        // Dismissing the success message must not run the completion a second time.
        QCOMPARE(m_demo->count("done"), 1);
    }

    // Two captcha replies are queued: the first is for opening, the second for the fetch after the
    // 401. The 401 body's detail is what the error message shows.
    void wrongPasswordKeepsTheNameAndFetchesANewCaptcha()
    {
        (*m_svc)->enqueue("/api/captcha", captcha("cap-a"));
        (*m_svc)->enqueue("/api/captcha", captcha("cap-b"));
        (*m_svc)->enqueue("/api/login", Reply::json({{"detail", "用户名或密码错误"}}, 401));
        openDemo();
        QVERIFY(setText("用户名", "alice"));
        QVERIFY(setText("密码", "wrong"));
        QVERIFY(setText("输入图中字符（点「换一张」可刷新）", "ab12"));
        QVERIFY(press("登录"));
        QVERIFY(shows("登录失败"));
        QVERIFY(shows("用户名或密码错误"));
        QVERIFY(press("好"));
        // The second captcha request arrives only after the error is dismissed, so it is polled
        // rather than checked once.
        QTRY_COMPARE_WITH_TIMEOUT((*m_svc)->requests("/api/captcha").size(), 2, 30000);
        // Only the password and the new captcha are typed again; the name stayed.
        QVERIFY(setText("密码", "right"));
        QVERIFY(setText("输入图中字符（点「换一张」可刷新）", "cd34"));
        QVERIFY(press("登录"));
        QVERIFY(m_demo->waitFor("done"));
        const QList<QJsonObject> sent = bodies("/api/login");
        // Two login bodies are expected: the failed one with cap-a, then the retry with the kept
        // name "alice" and the new cap-b.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].value("captcha_id").toString(), QStringLiteral("cap-a"));
        QCOMPARE(sent[1].value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(sent[1].value("captcha_id").toString(), QStringLiteral("cap-b"));
        QCOMPARE(sent[1].value("captcha").toString(), QStringLiteral("cd34"));
        QCOMPARE(m_demo->count("done"), 1);
    }

    void hangingCaptchaLeavesTheWindowAnswering()
    {
        (*m_svc)->setDefault("/api/captcha", Reply::hangs());
        openDemo();
        QVERIFY(shows("加载验证码…"));
        const Node login = waitNode("登录");
        QVERIFY(login.found());
        // While the captcha has not loaded, the login button exists but stays disabled.
        QVERIFY(!login.enabled);
        // The window keeps answering while the request hangs, and Esc closes it.
        QVERIFY(setText("用户名", "typed while waiting"));
        // The pause lets the window settle after typing before the key goes to whichever window
        // has focus.
        QTest::qWait(300);
        // A press followed by a release makes a complete tap; XFlush pushes both out of Xlib's
        // buffer at once.
        XTestFakeKeyEvent(m_display, kEsc, True, 0);
        XTestFakeKeyEvent(m_display, kEsc, False, 0);
        XFlush(m_display);
        QVERIFY(m_demo->waitFor("closed"));
        // Closing with Esc leaves the fixture process alive, and with a done count of 0 it did not
        // count as a completion.
        QVERIFY(m_demo->running());
        QCOMPARE(m_demo->count("done"), 0);
    }

    // Three refused pictures. "not base64" is not valid base64. "30 MB" is 31,457,280 'A'
    // characters, which decode to 23,592,960 bytes. "20000 x 20000" is a 400,000,000-pixel
    // header-only PNG.
    void refusedCaptchaPicture_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("not base64") << QStringLiteral("%%% not an image %%%");
        QTest::newRow("30 MB") << QString(30 * 1024 * 1024, u'A');
        QTest::newRow("20000 x 20000") << pngHeaderOnly(20000, 20000);
    }
    void refusedCaptchaPicture()
    {
        QFETCH(QString, image);
        (*m_svc)->enqueue("/api/captcha", captcha("cap-bad", image));
        openDemo();
        QVERIFY(shows("验证码图片无法显示，点「换一张」"));
        QVERIFY(press("换一张"));
        // Pressing the refresh button must cause a second captcha fetch, after which the error
        // text has to leave the window.
        QTRY_COMPARE_WITH_TIMEOUT((*m_svc)->requests("/api/captcha").size(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!labels().contains("验证码图片无法显示，点「换一张」"), 30000);
        QVERIFY(press("取消"));
        QVERIFY(m_demo->waitFor("closed"));
    }

    void registrationFromTheLoginWindow()
    {
        openDemo();
        QVERIFY(press("注册新账号"));
        QVERIFY(shows("注册新账号"));
        for (const char* label : {"注册「音豆」账号", "手机号 + 短信验证码 · 同一账号多端通用", "用户名（登录用）",
                                  "密码（至少 6 位）", "手机号", "图形验证码（点图换一张）", "短信验证码", "发送验证码",
                                  "注 册", "验证码图片"})
            QVERIFY2(shows(QString::fromUtf8(label)), label);
        // " bob " is expected to reach the service trimmed, as "bob".
        QVERIFY(setText("用户名（登录用）", " bob "));
        QVERIFY(setText("密码（至少 6 位）", "123456"));
        // A phone number of ten digits is refused before anything is sent.
        QVERIFY(setText("手机号", "1380013800"));
        QVERIFY(setText("图形验证码（点图换一张）", "ab"));
        QVERIFY(press("发送验证码"));
        QVERIFY(shows("请填写正确的手机号"));
        QVERIFY((*m_svc)->requests("/api/send_sms").isEmpty());
        QVERIFY(setText("手机号", "13800138000"));
        QVERIFY(press("发送验证码"));
        QVERIFY(shows("验证码已发送,请查收短信"));
        const QJsonObject sms = bodies("/api/send_sms").value(0);
        QCOMPARE(sms.value("phone").toString(), QStringLiteral("13800138000"));
        QCOMPARE(sms.value("captcha").toString(), QStringLiteral("ab"));
        QCOMPARE(sms.value("captcha_id").toString(), QStringLiteral("cap-1"));
        // The button counts down and cannot be pressed meanwhile.
        bool counting = false;
        (void)QTest::qWaitFor([&] {
            for (const QString& l : labels())
                if (l.endsWith("s 后重发")) {
                    const Node n = find(l);
                    counting = n.found() && !n.enabled;
                    return true;
                }
            return false;
        }, 30000);
        QVERIFY(counting);
        QVERIFY(setText("短信验证码", "9527"));
        QVERIFY(press("注 册"));
        QVERIFY(m_demo->waitFor("done"));
        const QJsonObject reg = bodies("/api/register").value(0);
        QCOMPARE(reg.value("username").toString(), QStringLiteral("bob"));
        QCOMPARE(reg.value("password").toString(), QStringLiteral("123456"));
        QCOMPARE(reg.value("phone").toString(), QStringLiteral("13800138000"));
        QCOMPARE(reg.value("sms_code").toString(), QStringLiteral("9527"));
        // The sign-in ends with the registration; its completion ran once.
        QVERIFY(m_demo->waitFor("closed"));
        QTRY_COMPARE_WITH_TIMEOUT(m_demo->defaults().value("username").toString(), QStringLiteral("bob"), 20000);
        // This pause gives a second completion time to print before "done" is counted.
        QTest::qWait(300);
        QCOMPARE(m_demo->count("done"), 1);
    }
};

QTEST_MAIN(LoginDialogTest)
#include "LoginDialogTest.moc"
