// The registration window with a scripted service: its checks, the SMS countdown, errors
// shown as sent, and a registration that outlives its window.
#include "AccountWindows.h"
#include "ScriptedAccountService.h"

#include "platform/fake/FakePlatform.h"
#include "ui/CaptchaView.h"
#include "ui/ClosureButton.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>

using namespace AccountWindows;

// The scripted service is installed fresh for each test. m_done counts calls of the completion
// callback, and m_closedBeforeDone counts the calls that happened after the window was already
// gone.
class RegisterWindowTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ScriptedAccountService> m_svc;
    int m_done = 0;
    int m_closedBeforeDone = 0;

    Defaults& defaults() { return Platform::get().defaults(); }
    // Waits for the first captcha id; without one the rest of the test cannot proceed, so qFatal
    // ends the whole run.
    RegisterWindow* openReady()
    {
        RegisterWindow::show([this] {
            ++m_done;
            // Checking current() inside the callback records whether the window closed before
            // registration finished.
            if (!RegisterWindow::current())
                ++m_closedBeforeDone;
        });
        RegisterWindow* w = RegisterWindow::current();
        if (!w || !QTest::qWaitFor([w] { return !w->captchaId().isEmpty(); }, 10000))
            qFatal("the registration window did not get its captcha");
        return w;
    }
    void fill(RegisterWindow* w, const QString& user, const QString& password, const QString& phone,
              const QString& captcha, const QString& sms)
    {
        w->userField()->setText(user);
        w->passField()->setText(password);
        w->phoneField()->setText(phone);
        w->capField()->setText(captcha);
        w->smsField()->setText(sms);
    }

private slots:
    void initTestCase() { FakePlatform::installFresh(); }

    // Every stored default is removed, so a username or token left by an earlier test cannot
    // satisfy a check.
    void init()
    {
        for (const QString& k : defaults().keys())
            defaults().remove(k);
        m_svc = ScriptedAccountService::install();
        m_done = 0;
        m_closedBeforeDone = 0;
    }

    void cleanup()
    {
        // Opening both holds releases any parked request before closeAll, so nothing is left
        // waiting.
        m_svc->holdCaptcha.open();
        m_svc->holdRegister.open();
        closeAll();
    }

    void layout()
    {
        RegisterWindow* w = openReady();
        QCOMPARE(w->windowTitle(), QStringLiteral("注册「音豆」账号"));
        QCOMPARE(w->size(), QSize(360, 388));
        QCOMPARE(w->userField()->placeholderText(), QStringLiteral("用户名（登录用）"));
        QCOMPARE(w->passField()->placeholderText(), QStringLiteral("密码（至少 6 位）"));
        QCOMPARE(w->passField()->echoMode(), QLineEdit::Password);
        QCOMPARE(w->phoneField()->placeholderText(), QStringLiteral("手机号"));
        QCOMPARE(w->capField()->placeholderText(), QStringLiteral("图形验证码（点图换一张）"));
        QCOMPARE(w->smsField()->placeholderText(), QStringLiteral("短信验证码"));
        QCOMPARE(w->sendButton()->text(), QStringLiteral("发送验证码"));
        QCOMPARE(w->registerButton()->text(), QStringLiteral("注 册"));
        QVERIFY(w->registerButton()->isDefault());
        QCOMPARE(w->cancelButton()->text(), QStringLiteral("取消"));
        QCOMPARE(w->capImage()->toolTip(), QStringLiteral("点击换一张"));
        QVERIFY(!w->capImage()->accessibleName().isEmpty());
        QVERIFY(!w->capImage()->image().isNull());
        QCOMPARE(w->hintLabel()->textFormat(), Qt::PlainText);
        // A second show while it is open does nothing.
        RegisterWindow::show([] {});
        QCOMPARE(RegisterWindow::current(), w);
    }

    // The phone must be eleven ASCII digits, so Arabic-Indic digits are refused; a captcha of
    // spaces counts as empty.
    void sendSmsChecks_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("captcha");
        QTest::addColumn<QString>("hint");
        QTest::newRow("10 digits") << "1380013800" << "ab" << "请填写正确的手机号";
        QTest::newRow("11 with a letter") << "1380013800x" << "ab" << "请填写正确的手机号";
        QTest::newRow("arabic-indic digits") << QStringLiteral("١٣٨٠٠١٣٨٠٠٠") << "ab" << "请填写正确的手机号";
        QTest::newRow("no captcha") << "13800138000" << "  " << "请先填图形验证码";
    }
    void sendSmsChecks()
    {
        QFETCH(QString, phone);
        QFETCH(QString, captcha);
        QFETCH(QString, hint);
        RegisterWindow* w = openReady();
        fill(w, "", "", phone, captcha, "");
        w->sendButton()->click();
        QCOMPARE(w->hintLabel()->text(), hint);
        QVERIFY(w->hintIsError());
        QVERIFY(w->sendButton()->isEnabled());
        // The short wait lets any asynchronous send reach the service before checking that none
        // did.
        QTest::qWait(50);
        QVERIFY(m_svc->smses().isEmpty());
    }

    // Phone and captcha are trimmed before sending, and the request carries captcha id cap-1. tick
    // is called directly instead of waiting on the 1000 ms timer: 60 minus 58 ticks leaves 2s, and
    // the sixtieth tick re-enables the button and stops the timer.
    void sentSmsCountsDownAndComesBack()
    {
        RegisterWindow* w = openReady();
        fill(w, "", "", " 13800138000\t", " ab12 ", "");
        w->sendButton()->click();
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("发送中…"));
        QVERIFY(!w->hintIsError());
        QVERIFY(!w->sendButton()->isEnabled());
        QTRY_COMPARE(w->hintLabel()->text(), QStringLiteral("验证码已发送,请查收短信"));
        QVERIFY(!w->hintIsError());
        QCOMPARE(m_svc->smses(), (QList<QStringList>{{"13800138000", "cap-1", "ab12"}}));
        QCOMPARE(w->sendButton()->text(), QStringLiteral("60s 后重发"));
        QVERIFY(!w->sendButton()->isEnabled());
        QVERIFY(w->timer()->isActive());
        QCOMPARE(w->timer()->interval(), 1000);
        for (int i = 0; i < 58; ++i)
            w->tick();
        QCOMPARE(w->sendButton()->text(), QStringLiteral("2s 后重发"));
        w->tick();
        QCOMPARE(w->sendButton()->text(), QStringLiteral("1s 后重发"));
        QVERIFY(!w->sendButton()->isEnabled());
        w->tick();
        QCOMPARE(w->sendButton()->text(), QStringLiteral("重新发送"));
        QVERIFY(w->sendButton()->isEnabled());
        QVERIFY(!w->timer()->isActive());
    }

    void failedSmsReenablesAndReplacesTheCaptcha()
    {
        // The service's error text contains markup and must be shown literally.
        m_svc->smsAnswers = {QStringLiteral("<i>图形验证码错误</i>")};
        RegisterWindow* w = openReady();
        fill(w, "", "", "13800138000", "ab12", "");
        w->sendButton()->click();
        QTRY_COMPARE(w->hintLabel()->text(), QStringLiteral("<i>图形验证码错误</i>"));
        QVERIFY(w->hintIsError());
        QVERIFY(w->sendButton()->isEnabled());
        QCOMPARE(w->sendButton()->text(), QStringLiteral("发送验证码"));
        // A failed send fetches a new captcha, so the id moves on to cap-2.
        QTRY_COMPARE(w->captchaId(), QStringLiteral("cap-2"));
        QVERIFY(!w->timer()->isActive());
    }

    // The checks run user, then password, then phone, then SMS code; the second row's phone is
    // also bad, yet the password hint wins. The captcha field is left empty in every row and is
    // never checked here.
    void registerChecks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("sms");
        QTest::addColumn<QString>("hint");
        QTest::newRow("no user") << " " << "123456" << "13800138000" << "1" << "请填用户名";
        QTest::newRow("5-char password, bad phone") << "bob" << "12345" << "1" << "1" << "密码至少 6 位";
        QTest::newRow("bad phone") << "bob" << "123456" << "1380013800" << "1" << "请填写正确的手机号";
        QTest::newRow("no sms code") << "bob" << "123456" << "13800138000" << "\t" << "请填短信验证码";
    }
    void registerChecks()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, phone);
        QFETCH(QString, sms);
        QFETCH(QString, hint);
        RegisterWindow* w = openReady();
        fill(w, user, password, phone, "", sms);
        w->registerButton()->click();
        QCOMPARE(w->hintLabel()->text(), hint);
        QVERIFY(w->hintIsError());
        QTest::qWait(50);
        QVERIFY(m_svc->registrations().isEmpty());
    }

    // A refused registration keeps the fields, stores no username and does not call the callback.
    void refusedRegistrationKeepsTheForm()
    {
        m_svc->registerAnswers = {QStringLiteral("用户名已被占用")};
        RegisterWindow* w = openReady();
        fill(w, "bob", "123456", "13800138000", "ab", "9527");
        w->registerButton()->click();
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("注册中…"));
        QVERIFY(!w->registerButton()->isEnabled());
        QTRY_COMPARE(w->hintLabel()->text(), QStringLiteral("用户名已被占用"));
        QVERIFY(w->hintIsError());
        QVERIFY(w->registerButton()->isEnabled());
        QCOMPARE(w->userField()->text(), QStringLiteral("bob"));
        QCOMPARE(w->smsField()->text(), QStringLiteral("9527"));
        QVERIFY(!defaults().contains("username"));
        QCOMPARE(m_done, 0);
    }

    // User and SMS code are trimmed; the window closes before the callback runs, which makes
    // m_closedBeforeDone 1, and the username is stored.
    void registrationClosesThenCompletes()
    {
        RegisterWindow* w = openReady();
        fill(w, "\tbob ", "123456", "13800138000", "ab", " 9527 ");
        w->registerButton()->click();
        QTRY_COMPARE(m_done, 1);
        QCOMPARE(m_closedBeforeDone, 1);
        QCOMPARE(m_svc->registrations(), (QList<QStringList>{{"bob", "123456", "13800138000", "9527"}}));
        QCOMPARE(defaults().string("username"), QStringLiteral("bob"));
        QVERIFY(!RegisterWindow::current());
    }

    void closingWhileRegisteringStillStoresTheAccount()
    {
        // The hold parks the registration request in the service until it is opened; waiting
        // reaching 1 shows the request has arrived.
        m_svc->holdRegister.on = true;
        RegisterWindow* w = openReady();
        fill(w, "bob", "123456", "13800138000", "ab", "9527");
        w->registerButton()->click();
        QTRY_COMPARE(m_svc->holdRegister.waiting.load(), 1);
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_VERIFY(!RegisterWindow::current());
        m_svc->holdRegister.open();
        QTRY_COMPARE(m_done, 1);
        QCOMPARE(defaults().string("username"), QStringLiteral("bob"));
        // Although Escape closed the window first, the finished registration still stores both the
        // username and the token.
        QCOMPARE(defaults().string("token"), QStringLiteral("tok-new"));
    }

    void closingStopsTheCountdownAndAllowsANewWindow()
    {
        RegisterWindow* w = openReady();
        fill(w, "", "", "13800138000", "ab", "");
        w->sendButton()->click();
        QTRY_VERIFY(w->timer()->isActive());
        QPointer<QTimer> timer = w->timer();
        w->cancelButton()->click();
        QVERIFY(!RegisterWindow::current());
        // Right after cancel, the timer may still exist but must be stopped; it is deleted once
        // events run.
        QVERIFY(!timer || !timer->isActive());
        QTRY_VERIFY(!timer);
        RegisterWindow* again = openReady();
        QVERIFY(again);
        QCOMPARE(again->sendButton()->text(), QStringLiteral("发送验证码"));
    }

    void noCaptchaKeepsTheWindowAndTheImageRetries()
    {
        // The first captcha fetch fails, so the window stays open with no id and an error hint;
        // clicking the image fetches again, and the new id is cap-2.
        m_svc->captchaImages = {std::nullopt};
        RegisterWindow::show([] {});
        RegisterWindow* w = RegisterWindow::current();
        QTRY_COMPARE(w->hintLabel()->text(), QStringLiteral("取验证码失败,检查网络"));
        QVERIFY(w->hintIsError());
        QVERIFY(w->captchaId().isEmpty());
        w->capImage()->click();
        QTRY_COMPARE(w->captchaId(), QStringLiteral("cap-2"));
        QVERIFY(!w->capImage()->image().isNull());
    }

    void unreadableCaptchaIsRefused()
    {
        // The image data cannot be decoded, so no image is shown and the hint asks for another
        // image.
        m_svc->captchaImages = {QStringLiteral("!!")};
        RegisterWindow* w = openReady();
        QVERIFY(w->capImage()->image().isNull());
        QCOMPARE(w->hintLabel()->text(), QStringLiteral("验证码图片无法显示,点图换一张"));
        QVERIFY(w->hintIsError());
    }
};

QTEST_MAIN(RegisterWindowTest)
#include "RegisterWindowTest.moc"
