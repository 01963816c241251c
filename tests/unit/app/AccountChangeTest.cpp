// Signing in and out through the controller: the tray menu's account items follow, the
// history follows the account, and the sign-in window's completion is the account change.
#include "../support/FakeProfile.h"
#include "../ui/AccountWindows.h"
#include "../ui/ScriptedAccountService.h"

#include "app/AppDelegate.h"
#include "fixtures/fakeservice/FakeService.h"
#include "platform/fake/FakePlatform.h"
#include "ui/ClosureButton.h"
#include "ui/HomeWindow.h"
#include "ui/StatusItem.h"
#include "userdata/Store.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

// Each test starts from a reset profile, an empty Store cache and a new AppDelegate; cleanup
// closes the account windows and the home window before the delegate goes.
class AccountChangeTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;
    // Made in init and reset in cleanup, so no test sees the previous test's delegate.
    std::unique_ptr<AppDelegate> m_app;

    Defaults& defaults() { return Platform::get().defaults(); }
    // Null when there is no status item, which menuTexts turns into an empty list.
    QMenu* menu() { return m_app->statusItem() ? m_app->statusItem()->menu() : nullptr; }
    // The account's entries: after the home entry, up to the first separator. The menu is
    // rebuilt from the event loop, so this waits for the rebuild first.
    QStringList menuTexts()
    {
        // Both calls let a pending rebuild run before the actions are read; callers still retry
        // through QTRY_COMPARE.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QStringList texts;
        if (!menu())
            return texts;
        const QList<QAction*> actions = menu()->actions();
        // Index 0 is the home entry; the loop stops at the first separator or at the menu's end.
        for (int i = 1; i < actions.size() && !actions[i]->isSeparator(); ++i)
            texts << actions[i]->text();
        return texts;
    }
    QAction* menuAction(const QString& text) { return menuEntry(menu(), text); }
    // Matches only visible top-level boxes whose title matches exactly, and gives null otherwise,
    // so QTRY_VERIFY can poll it until the box appears.
    static QMessageBox* findBox(const QString& title)
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->windowTitle() == title)
                return box;
        }
        return nullptr;
    }
    // The title of the local-mode question asked from the tray entry.
    static QMessageBox* findQuestion() { return findBox(QStringLiteral("本机模式")); }

    // Fills in and sends the sign-in window that is open.
    static void signInAsAlice()
    {
        LoginWindow* w = LoginWindow::current();
        QVERIFY(w);
        // The button may start disabled, so this waits for it before filling in the three fields.
        QTRY_VERIFY(w->loginButton()->isEnabled());
        w->userField()->setText("alice");
        w->passField()->setText("pw");
        w->capField()->setText("ab12");
        w->loginButton()->click();
    }

private slots:
    void initTestCase()
    {
        // Installed once; init only resets it between tests.
        m_profile.install();
    }

    void init()
    {
        m_profile.reset();
        // Dropped so Store does not keep the account or history of the previous test.
        Store::dropCache();
        m_app = std::make_unique<AppDelegate>(false);
    }

    void cleanup()
    {
        // The windows go before the delegate is reset.
        AccountWindows::closeAll();
        delete HomeWindow::shared();
        m_app.reset();
    }

    // The menu for each mix of token, name and local-mode flag. A token outranks the local-mode
    // flag, a name without a token counts as signed out, and a token without a name shows a
    // placeholder name.
    void menuFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("localMode");
        const QStringList signedOut{"登录…", "本机模式（不登录）…"};
        const QStringList local{"账号：本机模式（登录账号）…", "退出本机模式", "下载识别模型…"};
        QTest::newRow("signed out") << "" << "" << signedOut << false;
        QTest::newRow("local mode") << "" << "" << local << true;
        QTest::newRow("local mode, name left over") << "" << "alice" << local << true;
        QTest::newRow("local mode set, signed in") << "tok" << "alice"
                                                   << QStringList{"已登录：alice（切换账号）", "退出登录（共享电脑用完请退出）"} << true;
        QTest::newRow("signed in") << "tok" << "alice"
                                   << QStringList{"已登录：alice（切换账号）", "退出登录（共享电脑用完请退出）"} << false;
        QTest::newRow("token without a name") << "tok" << ""
                                              << QStringList{"已登录：（未知用户名）（切换账号）", "退出登录（共享电脑用完请退出）"} << false;
        // Qt menus treat a single & as a mnemonic marker, so the name R&D appears doubled in the
        // action text in order to show as typed.
        QTest::newRow("ampersand shown as typed") << "tok" << "R&D"
                                                  << QStringList{"已登录：R&&D（切换账号）", "退出登录（共享电脑用完请退出）"} << false;
        QTest::newRow("name without a token") << "" << "alice" << signedOut << false;
    }
    void menuFollowsTheAccount()
    {
        QFETCH(QString, token);
        QFETCH(QString, username);
        QFETCH(QStringList, items);
        QFETCH(bool, localMode);
        // The flag is written in every row; token and name only when the row gives one.
        defaults().setValue("localMode", localMode);
        if (!token.isEmpty())
            defaults().setValue("token", token);
        if (!username.isEmpty())
            defaults().setValue("username", username);
        m_app->accountChanged();
        // Compared with retries because the rebuild happens on the event loop after
        // accountChanged.
        QTRY_COMPARE(menuTexts(), items);
    }

    void logoutSwitchesHistoryAndMenu()
    {
        defaults().setValue("token", "tok");
        defaults().setValue("username", "alice");
        // One history entry recorded while signed in as alice.
        Store::record(4, 1.5, QStringLiteral("你好世界"));
        QCOMPARE(Store::all().size(), 1);
        m_app->accountChanged();
        // The logout entry exists only once the rebuilt menu is in place.
        QTRY_VERIFY(menuAction(QStringLiteral("退出登录（共享电脑用完请退出）")));
        QAction* logout = menuAction(QStringLiteral("退出登录（共享电脑用完请退出）"));
        QVERIFY(logout);
        logout->trigger();
        // Logging out clears the token and removes the name. Store then switches to the "_anon"
        // account, whose history is empty, so alice's entry no longer shows.
        QCOMPARE(defaults().string("token"), QString());
        QVERIFY(!defaults().contains("username"));
        QCOMPARE(Store::acct(), QStringLiteral("_anon"));
        QVERIFY(Store::all().isEmpty());
        QTRY_COMPARE(menuTexts(), (QStringList{"登录…", "本机模式（不登录）…"}));
    }

    // The tray entry asks first; the login window's button needs no question. Either way
    // the menu, the home window and the history's account follow.
    void localModeFromTheMenuAndFromTheLoginWindow()
    {
        auto svc = ScriptedAccountService::install();
        LoginWindow::setHotkeyName({});
        m_app->accountChanged();
        m_app->showHome();
        HomeWindow* home = HomeWindow::shared();
        QTRY_VERIFY(menuAction(QStringLiteral("本机模式（不登录）…")));
        menuAction(QStringLiteral("本机模式（不登录）…"))->trigger();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = findQuestion()));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "取消")
                b->click();
        // Cancelling writes nothing, so the key stays absent.
        QVERIFY(!defaults().contains("localMode"));
        menuAction(QStringLiteral("本机模式（不登录）…"))->trigger();
        QTRY_VERIFY((box = findQuestion()));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "开启本机模式")
                b->click();
        // Confirming stores true; the menu, the home window's button and Store's account then all
        // switch to local mode.
        QCOMPARE(defaults().value("localMode"), QVariant(true));
        QTRY_COMPARE(menuTexts(), (QStringList{"账号：本机模式（登录账号）…", "退出本机模式", "下载识别模型…"}));
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  本机模式"));
        QCOMPARE(Store::acct(), QStringLiteral("本机"));

        menuAction(QStringLiteral("退出本机模式"))->trigger();
        // Leaving local mode writes false rather than removing the key.
        QCOMPARE(defaults().value("localMode"), QVariant(false));
        QTRY_COMPARE(menuTexts(), (QStringList{"登录…", "本机模式（不登录）…"}));
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  登录账号"));

        menuAction(QStringLiteral("登录…"))->trigger();
        LoginWindow* w = LoginWindow::current();
        QVERIFY(w);
        QCOMPARE(w->localButton()->text(), QStringLiteral("不登录，仅在本机使用"));
        // This route asks no question: the window closes and local mode is on without a token.
        w->localButton()->click();
        QTRY_VERIFY(!LoginWindow::current());
        QCOMPARE(defaults().value("localMode"), QVariant(true));
        QVERIFY(defaults().string("token").isEmpty());
        QTRY_COMPARE(menuTexts(), (QStringList{"账号：本机模式（登录账号）…", "退出本机模式", "下载识别模型…"}));

        // Signing in from local mode: the account is the user's again.
        menuAction(QStringLiteral("账号：本机模式（登录账号）…"))->trigger();
        signInAsAlice();
        QTRY_COMPARE(menuTexts().value(0), QStringLiteral("已登录：alice（切换账号）"));
        // Signing in from the local-mode entry moves Store back to the user's account.
        QCOMPARE(Store::acct(), QStringLiteral("alice"));
    }

    // Signing in after local mode: the local lists stay, and the user is asked once
    // whether to send them to the account.
    void signingInOffersTheLocalListsOnce_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("keep here") << false;
    }
    void signingInOffersTheLocalListsOnce()
    {
        QFETCH(bool, upload);
        FakeService svc;
        QVERIFY(svc.start());
        svc.trustInProcess();
        // The service already holds one cloud word and the quick reply that the local list also
        // has.
        svc.setVocabulary({"云端词"});
        svc.setQuickReplies({"好的"});
        defaults().setValue("baseURL", svc.baseURL());
        auto accounts = ScriptedAccountService::install();
        LoginWindow::setHotkeyName({});
        defaults().setValue("localMode", true);
        // Two local words and two local quick replies; the question below counts them.
        defaults().setValue("localVocab", QVariantList{"本机词", "他门→他们"});
        defaults().setValue("localQuickReplies", QVariantList{"好的", "马上到"});
        m_app->accountChanged();
        // Being in local mode alone does not ask the question.
        QVERIFY(!findBox(QStringLiteral("本机的词库和常用语")));

        m_app->showLogin();
        signInAsAlice();
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = findBox(QStringLiteral("本机的词库和常用语"))));
        // The 2 and 2 are the sizes of the two local lists.
        QCOMPARE(box->text(), QStringLiteral("把本机模式下的 2 个词和 2 条常用语上传到这个账号？"));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == (upload ? "上传" : "不上传"))
                b->click();
        if (upload) {
            // Uploaded words are added after the cloud one; the local quick reply already on the
            // service is not added twice, so only the second one is new.
            QTRY_COMPARE(svc.vocabulary(), (QStringList{"云端词", "本机词", "他门→他们"}));
            QTRY_COMPARE(svc.quickReplies(), (QStringList{"好的", "马上到"}));
        } else {
            // Gives any request time to be made, then checks that no word was added.
            QTest::qWait(200);
            QCOMPARE(svc.vocabulary(), QStringList{"云端词"});
            QVERIFY(svc.requests("/api/vocab/add").isEmpty());
        }
        // Whatever the answer, the local lists stay, and the question is not asked again.
        QCOMPARE(defaults().value("localVocab"), QVariant(QVariantList{"本机词", "他门→他们"}));
        QTRY_VERIFY(!findBox(QStringLiteral("本机的词库和常用语")));
        // A second account change must not bring the question back.
        m_app->accountChanged();
        QTest::qWait(100);
        QVERIFY(!findBox(QStringLiteral("本机的词库和常用语")));
    }

    void signingInFromTheMenuRebuildsIt()
    {
        auto svc = ScriptedAccountService::install();
        LoginWindow::setHotkeyName({});
        m_app->accountChanged();
        QTRY_VERIFY(menuAction(QStringLiteral("登录…")));
        menuAction(QStringLiteral("登录…"))->trigger();
        signInAsAlice();
        QTRY_COMPARE(menuTexts().value(0), QStringLiteral("已登录：alice（切换账号）"));
        // The sign-in stores the new token.
        QCOMPARE(defaults().string("token"), QStringLiteral("tok-new"));
    }

    void theHomeWindowFollowsTheAccount()
    {
        auto svc = ScriptedAccountService::install();
        LoginWindow::setHotkeyName({});
        m_app->showHome();
        HomeWindow* home = HomeWindow::shared();
        QVERIFY(home);
        // The home window shows the same hotkey name as the app.
        QCOMPARE(home->hotKeyName(), m_app->hotKeyName());
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  登录账号"));

        // Signing in from the window's account button: menu and window follow.
        home->accountButton()->click();
        signInAsAlice();
        QTRY_COMPARE(menuTexts().value(0), QStringLiteral("已登录：alice（切换账号）"));
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  alice"));

        // Signing out from the menu: the open window shows the anonymous account.
        m_app->doLogout();
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  登录账号"));

        // And from the window's own alert, through the same account change.
        defaults().setValue("token", "tok");
        defaults().setValue("username", "bob");
        m_app->accountChanged();
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  bob"));
        // While signed in, the account button opens an alert owned by the home window, found here
        // without waiting.
        home->accountButton()->click();
        QMessageBox* box = home->findChild<QMessageBox*>();
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "退出登录")
                b->click();
        // Its logout button goes through the same account change, so the token, the menu and the
        // button all follow.
        QVERIFY(defaults().string("token").isEmpty());
        QTRY_COMPARE(menuTexts(), (QStringList{"登录…", "本机模式（不登录）…"}));
        QTRY_COMPARE(home->accountButton()->text(), QStringLiteral("👤  登录账号"));
    }
};

// The widgets under test need a full application object.
QTEST_MAIN(AccountChangeTest)
#include "AccountChangeTest.moc"
