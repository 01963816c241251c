// When launch opens the onboarding wizard, and the wizard as the controller drives it:
// from the menu, with the controller's practice events.
#include "../support/FakeProfile.h"
#include "../ui/AccountWindows.h"

#include "app/AppDelegate.h"
#include "app/OnboardingGate.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "ui/OnboardingWindow.h"
#include "ui/StatusItem.h"

#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

class OnboardingLaunchTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;
    std::unique_ptr<AppDelegate> m_app;

    Defaults& defaults() { return Platform::get().defaults(); }
    QAction* menuAction(const QString& text) { return menuEntry(m_app->statusItem() ? m_app->statusItem()->menu() : nullptr, text); }

private slots:
    void initTestCase()
    {
        m_profile.install();
    }

    void init()
    {
        m_profile.reset();
    }

    void cleanup()
    {
        if (OnboardingWindow* w = OnboardingWindow::current())
            w->close();
        AccountWindows::closeAll();
        QTRY_VERIFY(!OnboardingWindow::current());
        m_app.reset();
    }

    // Profiles as earlier builds left them. Builds without the wizard wrote "onboardShown"
    // too: a profile with nothing of its own in it gets the wizard once after all.
    void launchDecides_data()
    {
        QTest::addColumn<QVariantMap>("profile");
        QTest::addColumn<int>("first");  // -1: the home window instead
        QTest::addColumn<int>("second"); // the launch after that
        QTest::newRow("brand new") << QVariantMap{} << 0 << -1;
        QTest::newRow("unfinished: resumes") << QVariantMap{{"onboardShown", true}, {"onboardStep", qint64(4)}} << 4 << 4;
        QTest::newRow("shown by a build without the wizard, nothing else") << QVariantMap{{"onboardShown", true}} << 0 << -1;
        QTest::newRow("shown, signed in") << QVariantMap{{"onboardShown", true}, {"token", "tok"}} << -1 << -1;
        QTest::newRow("shown, signed out with history")
            << QVariantMap{{"onboardShown", true}, {"username", "bob"}, {"taviHistory__bob", QByteArray("[]")}} << -1 << -1;
        QTest::newRow("shown, history of an older version") << QVariantMap{{"onboardShown", true}, {"taviLifetime", QVariantMap{}}} << -1 << -1;
        QTest::newRow("shown by this build already")
            << QVariantMap{{"onboardShown", true}, {"onboardWizardChecked", true}} << -1 << -1;
    }
    void launchDecides()
    {
        QFETCH(QVariantMap, profile);
        QFETCH(int, first);
        QFETCH(int, second);
        for (auto it = profile.begin(); it != profile.end(); ++it)
            defaults().setValue(it.key(), it.value());
        const std::optional<int> a = OnboardingGate::launchStep(defaults());
        QCOMPARE(a.value_or(-1), first);
        QVERIFY(defaults().boolOr("onboardShown", false));
        const std::optional<int> b = OnboardingGate::launchStep(defaults());
        QCOMPARE(b.value_or(-1), second);
    }

    void menuOpensTheWizardAndPracticeEventsReachIt()
    {
        defaults().setValue("token", "tok");
        m_app = std::make_unique<AppDelegate>(false);
        m_app->setupMenu();
        QTRY_VERIFY(menuAction("🧭 新手引导（权限/试用）…"));
        QAction* entry = menuAction("🧭 新手引导（权限/试用）…");
        QVERIFY(entry->isEnabled());
        entry->trigger();
        OnboardingWindow* w = OnboardingWindow::current();
        QVERIFY(w);
        QCOMPARE(w->idx(), 0);
        QVERIFY(m_app->onTrial);
        // Opening the tray menu is the first step's gesture.
        emit m_app->statusItem()->menu()->aboutToShow();
        QTRY_COMPARE(w->idx(), 1);
        // Signed in already: the sign-in step is done, and a reopen keeps the wizard where it is.
        QVERIFY(w->stepDone());
        m_app->showOnboarding();
        QCOMPARE(OnboardingWindow::current(), w);
        QCOMPARE(w->idx(), 1);

        w->close();
        QVERIFY(!m_app->onTrial);
        QVERIFY(!m_app->iconPulsing());
    }

    void presentClampsItsStart()
    {
        m_app = std::make_unique<AppDelegate>(false);
        m_app->presentOnboarding(42);
        QVERIFY(OnboardingWindow::current());
        QCOMPARE(OnboardingWindow::current()->idx(), OnboardingWindow::current()->stepCount() - 1);
    }
};

QTEST_MAIN(OnboardingLaunchTest)
#include "OnboardingLaunchTest.moc"
