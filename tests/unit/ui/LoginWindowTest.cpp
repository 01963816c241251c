// The sign-in window with a scripted service: what is sent, what is kept between tries,
// the waits that must not block, and how registration opened from it ends the sign-in.
#include "AccountWindows.h"
#include "ScriptedAccountService.h"

#include "platform/fake/FakePlatform.h"
#include "ui/CaptchaView.h"
#include "ui/ClosureButton.h"

#include <QLineEdit>
#include <QTest>

using namespace AccountWindows;

// Each test slot drives one sign-in window against a fresh scripted service and checks the outcome
// through the window's accessors, the recorded service calls, the stored defaults, the shown
// alerts and a completion counter. init wipes the stored defaults and installs a new service, so
// captcha ids start again at cap-1 and the next fetch is cap-2. The service's holds park a
// captcha, login or register call until opened, so a test can inspect the window while it waits.
// cleanup opens all three holds before closing the windows, so no parked call outlives its test.
// Most checks use QTRY macros because answers come back through the event loop.
class LoginWindowTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ScriptedAccountService> m_svc;
    // Counts calls of the completion callback passed to show; tests expect exactly 1 after a
    // sign-in or registration, and 0 when the window closes without one.
    int m_done = 0;

    Defaults& defaults() { return Platform::get().defaults(); }
    LoginWindow* open()
    {
        // current() is read right after show; it may be null, which openReady checks.
        LoginWindow::show([this] { ++m_done; });
        LoginWindow* w = LoginWindow::current();
        return w;
    }
    // Opens the window and waits for its first captcha.
    LoginWindow* openReady()
    {
        LoginWindow* w = open();
        // The login button is the signal that the captcha arrived, since it stays disabled while
        // one loads; qFatal aborts the whole run rather than failing one test.
        if (!w || !QTest::qWaitFor([w] { return w->loginButton()->isEnabled(); }, 10000))
            qFatal("the login window did not get its captcha");
        return w;
    }
    // Text is set raw so the window's own trimming is what the tests observe.
    void fill(LoginWindow* w, const QString& user, const QString& password, const QString& captcha)
    {
        w->userField()->setText(user);
        w->passField()->setText(password);
        w->capField()->setText(captcha);
    }

private slots:
    void initTestCase()
    {
        // Installed once per run, so state carried between tests lives only in the defaults and
        // the service, both reset in init.
        FakePlatform::installFresh();
        // The name returned here is the one the success alert is expected to quote.
        LoginWindow::setHotkeyName([] { return QStringLiteral("右 Alt"); });
    }

    void init()
    {
        // Clears every stored key, including the name and token, so one test's sign-in cannot leak
        // into the next.
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        m_svc = ScriptedAccountService::install();
        m_done = 0;
    }

    void cleanup()
    {
        // Releasing every hold lets any parked call finish, so no service thread stays blocked
        // after the test.
        m_svc->holdCaptcha.open();
        m_svc->holdLogin.open();
        m_svc->holdRegister.open();
        closeAll();
    }

    void opensWithStoredNameAndWaitsForCaptcha()
    {
        defaults().setValue("username", "alice");
        m_svc->holdCaptcha.on = true;
        LoginWindow* w = open();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("登录「音豆」"));
        QCOMPARE(w->userField()->text(), QStringLiteral("alice"));
        QCOMPARE(w->userField()->placeholderText(), QStringLiteral("用户名"));
        QCOMPARE(w->passField()->placeholderText(), QStringLiteral("密码"));
        QCOMPARE(w->passField()->echoMode(), QLineEdit::Password);
        QCOMPARE(w->capField()->placeholderText(), QStringLiteral("输入图中字符（点「换一张」可刷新）"));
        QCOMPARE(w->capImage()->size(), QSize(110, 34));
        QStringList buttons;
        for (ClosureButton* b : {w->loginButton(), w->registerButton(), w->refreshButton(), w->cancelButton()})
            buttons << b->text();
        QCOMPARE(buttons, (QStringList{"登录", "注册新账号", "换一张", "取消"}));
        // While the captcha is on its way the window says so and cannot send.
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("加载验证码…"));
        QVERIFY(!w->loginButton()->isEnabled());
        // waiting counts calls parked at the hold; reaching 1 proves the request went out before
        // it is released.
        QTRY_COMPARE(m_svc->holdCaptcha.waiting.load(), 1);
        m_svc->holdCaptcha.open();
        QTRY_VERIFY(w->loginButton()->isEnabled());
        QCOMPARE(w->captchaId(), QStringLiteral("cap-1"));
        QVERIFY(!w->capImage()->image().isNull());
        QVERIFY(w->hintLabel()->text().isEmpty());
    }

    void signInSendsTrimmedFieldsAndStoresTheName()
    {
        LoginWindow* w = openReady();
        fill(w, " \talice ", " pw 1 ", "\tab12 ");
        w->loginButton()->click();
        QTRY_COMPARE(m_done, 1);
        // Each recorded login is user, password, captcha id, captcha text: the user and captcha
        // text arrive trimmed, but the password keeps its spaces, " pw 1 ".
        QCOMPARE(m_svc->logins(), (QList<QStringList>{{"alice", " pw 1 ", "cap-1", "ab12"}}));
        QCOMPARE(defaults().string("username"), QStringLiteral("alice"));
        QTRY_VERIFY(!LoginWindow::current());
        QCOMPARE(alertShown(), QStringLiteral("登录成功 ✓|现在按一下「右 Alt」就能开始语音输入了"));
    }

    void missingFieldFetchesANewCaptcha_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("captcha");
        // Each row leaves one field empty after trimming, so a value made only of spaces or tabs
        // counts as missing.
        QTest::newRow("captcha of spaces") << " alice " << "pw" << "   ";
        QTest::newRow("no password") << "alice" << "" << "ab12";
        QTest::newRow("user of tabs") << "\t" << "pw" << "ab12";
    }
    void missingFieldFetchesANewCaptcha()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, captcha);
        LoginWindow* w = openReady();
        fill(w, user, password, captcha);
        w->loginButton()->click();
        QCOMPARE(alertShown(), QStringLiteral("没填完|用户名/密码/验证码都要填"));
        QVERIFY(m_svc->logins().isEmpty());
        // Even when refusing, the window writes the trimmed name back into its field.
        QCOMPARE(w->userField()->text(), user.trimmed());
        dismissAlert();
        // The replacement fetch happens only after the alert is dismissed, moving the id from
        // cap-1 to cap-2.
        QTRY_COMPARE(w->captchaId(), QStringLiteral("cap-2"));
        QVERIFY(LoginWindow::current());
        QCOMPARE(m_done, 0);
    }

    void wrongPasswordKeepsTheNameAndRefreshesTheCaptcha()
    {
        // The scripted failure text holds markup so the alert's text format can be checked.
        m_svc->loginAnswers = {QStringLiteral("密码错误 <b>再试</b>")};
        LoginWindow* w = openReady();
        fill(w, " alice ", "wrong", "ab12");
        w->loginButton()->click();
        QTRY_COMPARE(alertShown(), QStringLiteral("登录失败|密码错误 <b>再试</b>"));
        // The service's words are shown as they are, never as markup.
        QCOMPARE(alerts().first()->textLabel()->textFormat(), Qt::PlainText);
        // Still one fetch while the alert is up: the refresh waits for its dismissal.
        QCOMPARE(m_svc->captchas(), 1);
        dismissAlert();
        QTRY_COMPARE(w->captchaId(), QStringLiteral("cap-2"));
        QTRY_VERIFY(w->loginButton()->isEnabled());
        QCOMPARE(w->userField()->text(), QStringLiteral("alice"));
        QVERIFY(w->passField()->text().isEmpty());
        QVERIFY(w->capField()->text().isEmpty());
        // A failed sign-in stores no name.
        QVERIFY(!defaults().contains("username"));
        QCOMPARE(m_done, 0);
        // The second try goes out with the new captcha.
        w->passField()->setText("right");
        w->capField()->setText("cd34");
        w->loginButton()->click();
        QTRY_COMPARE(m_done, 1);
        // value(1) is the second recorded login, made with the refreshed id.
        QCOMPARE(m_svc->logins().value(1), (QStringList{"alice", "right", "cap-2", "cd34"}));
    }

    void refreshKeepsWhatWasTyped()
    {
        LoginWindow* w = openReady();
        fill(w, "alice ", "pw", "zz");
        w->refreshButton()->click();
        QTRY_COMPARE(w->captchaId(), QStringLiteral("cap-2"));
        // A refresh keeps the name untrimmed, trailing space included, and clears only the captcha
        // text.
        QCOMPARE(w->userField()->text(), QStringLiteral("alice "));
        QCOMPARE(w->passField()->text(), QStringLiteral("pw"));
        QVERIFY(w->capField()->text().isEmpty());
    }

    void noCaptchaEndsTheLogin()
    {
        // A nullopt image scripts a failed fetch, which closes the window without a completion.
        m_svc->captchaImages = {std::nullopt};
        open();
        QTRY_VERIFY(!LoginWindow::current());
        QCOMPARE(alertShown(), QStringLiteral("取验证码失败|检查网络后重试"));
        QCOMPARE(m_done, 0);
    }

    void unreadableCaptchaIsRefusedAndTheWindowStays_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("not base64") << "%%%";
        // 2 * 1024 * 1024 = 2097152 'A' characters are valid base64, so this row can only be
        // refused for its size.
        QTest::newRow("too large") << QString(2 * 1024 * 1024, u'A');
    }
    void unreadableCaptchaIsRefusedAndTheWindowStays()
    {
        QFETCH(QString, image);
        m_svc->captchaImages = {image};
        // openReady still returns: the login button is enabled even though the image is unusable.
        LoginWindow* w = openReady();
        QVERIFY(w->capImage()->image().isNull());
        QCOMPARE(w->capImage()->word(), QStringLiteral("图片无法显示"));
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("验证码图片无法显示，点「换一张」"));
        w->refreshButton()->click();
        QTRY_VERIFY(!w->capImage()->image().isNull());
        QVERIFY(w->hintLabel()->text().isEmpty());
    }

    void hangingCaptchaLeavesEscWorking()
    {
        m_svc->holdCaptcha.on = true;
        LoginWindow* w = open();
        QTRY_COMPARE(m_svc->holdCaptcha.waiting.load(), 1);
        // Esc must close the window while the captcha call is still parked, so that wait cannot
        // block the event loop.
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!LoginWindow::current());
        // The late answer finds no window and shows nothing.
        m_svc->holdCaptcha.open();
        // Gives the released answer time to arrive at a window that no longer exists.
        QTest::qWait(200);
        QVERIFY(alerts().isEmpty());
        QCOMPARE(m_done, 0);
    }

    void cancelWhileSigningInStillFinishesTheAccount()
    {
        m_svc->holdLogin.on = true;
        LoginWindow* w = openReady();
        fill(w, "alice", "pw", "ab12");
        w->loginButton()->click();
        // The sending state is set synchronously by the click; every field and the login button
        // lock, but cancel stays usable.
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("登录中…"));
        QVERIFY(!w->userField()->isEnabled());
        QVERIFY(!w->loginButton()->isEnabled());
        QVERIFY(w->cancelButton()->isEnabled());
        QTRY_COMPARE(m_svc->holdLogin.waiting.load(), 1);
        // Closing mid-request does not abandon it: once the answer arrives, the callback still
        // fires and the name is stored.
        w->cancelButton()->click();
        QTRY_VERIFY(!LoginWindow::current());
        m_svc->holdLogin.open();
        QTRY_COMPARE(m_done, 1);
        QCOMPARE(defaults().string("username"), QStringLiteral("alice"));
    }

    void secondShowJoinsTheOpenWindow()
    {
        int second = 0;
        LoginWindow* w = openReady();
        // A second show returns the open window instead of a new one, and both callbacks fire once
        // for the single sign-in.
        LoginWindow::show([&second] { ++second; });
        QCOMPARE(LoginWindow::current(), w);
        fill(w, "alice", "pw", "ab12");
        w->loginButton()->click();
        QTRY_COMPARE(m_done, 1);
        QCOMPARE(second, 1);
    }

    void registrationEndsTheLoginWithoutASecondCompletion()
    {
        LoginWindow* w = openReady();
        w->registerButton()->click();
        // Registering hides the login window and opens a register window, whose own captcha fetch
        // is cap-2 because the login used cap-1.
        RegisterWindow* r = RegisterWindow::current();
        QVERIFY(r);
        QVERIFY(!w->isVisible());
        QTRY_COMPARE(r->captchaId(), QStringLiteral("cap-2"));
        r->userField()->setText("bob");
        r->passField()->setText("123456");
        r->phoneField()->setText("13800138000");
        r->smsField()->setText("9527");
        r->registerButton()->click();
        QTRY_COMPARE(m_done, 1);
        QVERIFY(!RegisterWindow::current());
        QTRY_VERIFY(!LoginWindow::current());
        QCOMPARE(defaults().string("username"), QStringLiteral("bob"));
        // The short wait shows the hidden login window adds no second completion after the
        // registration's.
        QTest::qWait(100);
        QCOMPARE(m_done, 1);
    }

    void cancelledRegistrationReturnsEvenWithAnOldToken()
    {
        // A token stored before the window opened must not count as a sign-in when registration is
        // cancelled.
        defaults().setValue("token", "tok-old");
        defaults().setValue("username", "alice");
        LoginWindow* w = openReady();
        w->userField()->setText("carol ");
        w->registerButton()->click();
        QVERIFY(RegisterWindow::current());
        RegisterWindow::current()->cancelButton()->click();
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(LoginWindow::current(), w);
        // What was typed before opening registration survives the round trip, untrimmed.
        QCOMPARE(w->userField()->text(), QStringLiteral("carol "));
        QTRY_VERIFY(w->loginButton()->isEnabled());
        QCOMPARE(m_done, 0);
    }

    void registrationFinishingAfterItsWindowClosedStillCompletes()
    {
        // Parks the registration call so the register window can be cancelled while it is pending.
        m_svc->holdRegister.on = true;
        LoginWindow* w = openReady();
        w->registerButton()->click();
        RegisterWindow* r = RegisterWindow::current();
        r->userField()->setText(" bob ");
        r->passField()->setText("123456");
        r->phoneField()->setText("13800138000");
        r->smsField()->setText("9527");
        r->registerButton()->click();
        QCOMPARE(r->hintLabel()->text(), QStringLiteral("注册中…"));
        QTRY_COMPARE(m_svc->holdRegister.waiting.load(), 1);
        r->cancelButton()->click();
        // No new token yet: the login comes back.
        QTRY_VERIFY(w->isVisible());
        m_svc->holdRegister.open();
        QTRY_COMPARE(m_done, 1);
        QCOMPARE(defaults().string("username"), QStringLiteral("bob"));
        QTRY_VERIFY(!LoginWindow::current());
    }
};

QTEST_MAIN(LoginWindowTest)
#include "LoginWindowTest.moc"
