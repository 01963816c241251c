// Signing in and out through the controller: the tray menu's account items follow, the
// history follows the account, and the sign-in window's completion is the account change.
#include "../ui/AccountWindows.h"
#include "../ui/ScriptedAccountService.h"

#include "app/AppDelegate.h"
#include "platform/fake/FakePlatform.h"
#include "ui/ClosureButton.h"
#include "userdata/Store.h"

#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

class AccountChangeTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<AppDelegate> m_app;

    Defaults& defaults() { return Platform::get().defaults(); }
    QStringList menuTexts()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (!menu)
                continue;
            QStringList texts;
            for (QAction* a : menu->actions())
                // The account's own entries; the quick-reply ones have a test of their own.
                if (!a->isSeparator() && !a->text().startsWith(QStringLiteral("💬")) && !a->text().startsWith(QStringLiteral("　　用法")))
                    texts << a->text();
            if (texts.contains(QStringLiteral("退出音豆")))
                return texts;
        }
        return {};
    }
    QAction* menuAction(const QString& text)
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w))
                for (QAction* a : menu->actions())
                    if (a->text() == text)
                        return a;
        return nullptr;
    }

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
        // The refreshes an account change starts go nowhere: nothing listens there.
        defaults().setValue("baseURL", "https://127.0.0.1:9/app");
        Store::dropCache();
        m_app = std::make_unique<AppDelegate>(false);
    }

    void cleanup()
    {
        AccountWindows::closeAll();
        m_app.reset();
    }

    void menuFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("signed out") << "" << "" << QStringList{"登录…", "退出音豆"};
        QTest::newRow("signed in") << "tok" << "alice"
                                   << QStringList{"已登录：alice（切换账号）", "退出登录（共享电脑用完请退出）", "退出音豆"};
        QTest::newRow("token without a name") << "tok" << ""
                                              << QStringList{"已登录：（未知用户名）（切换账号）", "退出登录（共享电脑用完请退出）", "退出音豆"};
        QTest::newRow("ampersand shown as typed") << "tok" << "R&D"
                                                  << QStringList{"已登录：R&&D（切换账号）", "退出登录（共享电脑用完请退出）", "退出音豆"};
        QTest::newRow("name without a token") << "" << "alice" << QStringList{"登录…", "退出音豆"};
    }
    void menuFollowsTheAccount()
    {
        QFETCH(QString, token);
        QFETCH(QString, username);
        QFETCH(QStringList, items);
        if (!token.isEmpty())
            defaults().setValue("token", token);
        if (!username.isEmpty())
            defaults().setValue("username", username);
        m_app->accountChanged();
        QCOMPARE(menuTexts(), items);
    }

    void logoutSwitchesHistoryAndMenu()
    {
        defaults().setValue("token", "tok");
        defaults().setValue("username", "alice");
        Store::record(4, 1.5, QStringLiteral("你好世界"));
        QCOMPARE(Store::all().size(), 1);
        m_app->accountChanged();
        QAction* logout = menuAction(QStringLiteral("退出登录（共享电脑用完请退出）"));
        QVERIFY(logout);
        logout->trigger();
        QCOMPARE(defaults().string("token"), QString());
        QVERIFY(!defaults().contains("username"));
        QCOMPARE(Store::acct(), QStringLiteral("_anon"));
        QVERIFY(Store::all().isEmpty());
        QCOMPARE(menuTexts(), (QStringList{"登录…", "退出音豆"}));
    }

    void signingInFromTheMenuRebuildsIt()
    {
        auto svc = ScriptedAccountService::install();
        LoginWindow::setHotkeyName({});
        m_app->accountChanged();
        QAction* login = menuAction(QStringLiteral("登录…"));
        QVERIFY(login);
        login->trigger();
        LoginWindow* w = LoginWindow::current();
        QVERIFY(w);
        QTRY_VERIFY(w->loginButton()->isEnabled());
        w->userField()->setText("alice");
        w->passField()->setText("pw");
        w->capField()->setText("ab12");
        w->loginButton()->click();
        QTRY_COMPARE(menuTexts().value(0), QStringLiteral("已登录：alice（切换账号）"));
        QCOMPARE(defaults().string("token"), QStringLiteral("tok-new"));
    }
};

QTEST_MAIN(AccountChangeTest)
#include "AccountChangeTest.moc"
