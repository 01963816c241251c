// The onboarding wizard's step logic, driven through the hooks the controller gives it:
// practice steps advance on their own event only, permission steps follow the system,
// the resume step survives a relaunch and nothing else.
#include "../support/FakeProfile.h"
#include "AccountWindows.h"

#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "ui/CalloutWindow.h"
#include "ui/ClosureButton.h"
#include "ui/EmphasisText.h"
#include "ui/OnboardingPlacement.h"
#include "ui/OnboardingWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {
// What the wizard asked of its controller.
struct HostLog {
    // Set through setTrialReceiver and called by report. Once the wizard is gone it is expected to
    // be empty again.
    std::function<void(TrialEvent)> receiver;
    // The last value passed to flashIcon.
    bool flashing = false;
    // The answer given to trayAvailable. Tests flip it to simulate a tray that appears later.
    bool tray = true;
    // The answer given to iconRect. Empty means the icon's position is unknown.
    std::optional<QRect> icon;
    // Counts calls to the relaunch hook; finishes counts calls to onFinish.
    int relaunches = 0;
    int finishes = 0;
};

// The status texts shown once a practice step's event has arrived, and once a permission step has
// been granted.
const QString kDone = QStringLiteral("✅ 做对了！");
const QString kGranted = QStringLiteral("✅ 已开启，点「下一步」");
// Every practice event, so a test can send all but the one a step waits for.
const QList<TrialEvent> kEvents{TrialEvent::menuOpened, TrialEvent::recordingStarted, TrialEvent::resultReady, TrialEvent::filled,
                                TrialEvent::sent,       TrialEvent::reRecorded,       TrialEvent::canceled};
} // namespace

class OnboardingWindowTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;
    // Shared so that the host's hooks keep their log alive even after init gives the next test a
    // fresh one.
    std::shared_ptr<HostLog> m_log;

    // The settings store holding the sign-in token and the stored resume step.
    Defaults& defaults() { return Platform::get().defaults(); }
    // The fake permission state. Tests change its fields directly, with no notification, and
    // expect the wizard to see the change.
    FakePermissions& perms() { return FakePlatform::installed().permissions(); }

    // Builds a host whose hooks only record into the log, then asks the wizard to present itself
    // at startAt. If a wizard is already up, that same window is returned.
    OnboardingWindow* open(int startAt)
    {
        std::shared_ptr<HostLog> log = m_log;
        OnboardingHost host;
        host.hotKeyName = QStringLiteral("右 Alt");
        host.hotKeyHint = QStringLiteral("空格键右边");
        host.setTrialReceiver = [log](std::function<void(TrialEvent)> r) { log->receiver = std::move(r); };
        host.flashIcon = [log](bool on) { log->flashing = on; };
        host.iconRect = [log] { return log->icon; };
        host.trayAvailable = [log] { return log->tray; };
        host.relaunch = [log] { ++log->relaunches; };
        host.onFinish = [log] { ++log->finishes; };
        return OnboardingWindow::present(host, startAt);
    }
    // As the controller reports it.
    void report(TrialEvent e)
    {
        // A receiver exists only after the wizard has registered one through the host.
        QVERIFY(m_log->receiver);
        m_log->receiver(e);
        // Lets queued reactions to the event run before the caller checks.
        QCoreApplication::processEvents();
    }
    static QString status(OnboardingWindow* w) { return w->statusLabel()->text(); }

private slots:
    void initTestCase()
    {
        // Installed once here; init resets it before each test.
        m_profile.install();
    }

    void init()
    {
        m_profile.reset();
        m_log = std::make_shared<HostLog>();
    }

    void cleanup()
    {
        // Closing the wizard and any alert windows, then waiting until current() is null, makes
        // the next test's open build a fresh wizard instead of bringing this one forward.
        if (OnboardingWindow* w = OnboardingWindow::current())
            w->close();
        AccountWindows::closeAll();
        QTRY_VERIFY(!OnboardingWindow::current());
    }

    void startStepIsClamped_data()
    {
        QTest::addColumn<int>("startAt");
        QTest::addColumn<int>("idx");
        // There are twelve steps, numbered 0 to 11, so -3 is raised to 0 and 99 lowered to 11.
        QTest::newRow("negative: first") << -3 << 0;
        QTest::newRow("inside") << 6 << 6;
        QTest::newRow("beyond the last: last") << 99 << 11;
    }
    void startStepIsClamped()
    {
        QFETCH(int, startAt);
        OnboardingWindow* w = open(startAt);
        QTEST(w->idx(), "idx");
        // The progress label counts from one, so index 6 reads as step 7 of 12.
        QCOMPARE(w->progressLabel()->text(), QStringLiteral("第 %1 / 12 步").arg(w->idx() + 1));
        QCOMPARE(w->backButton()->isVisible(), w->idx() > 0);
        // A second ask brings the same wizard forward.
        QCOMPARE(open(0), w);
    }

    void practiceStepAdvancesOnItsEventOnly_data()
    {
        QTest::addColumn<int>("idx");
        QTest::addColumn<int>("event");
        // Each step index with the event it waits for. Steps 1 to 4 are the sign-in and permission
        // steps, and 11 is the last.
        const QList<QPair<int, TrialEvent>> steps{{0, TrialEvent::menuOpened}, {5, TrialEvent::recordingStarted},
                                                  {6, TrialEvent::resultReady}, {7, TrialEvent::filled},
                                                  {8, TrialEvent::sent},        {9, TrialEvent::reRecorded},
                                                  {10, TrialEvent::canceled}};
        for (const auto& [idx, e] : steps)
            QTest::newRow(qPrintable(QStringLiteral("step %1").arg(idx + 1))) << idx << int(e);
    }
    void practiceStepAdvancesOnItsEventOnly()
    {
        QFETCH(int, idx);
        QFETCH(int, event);
        OnboardingWindow* w = open(idx);
        QVERIFY(!w->primaryButton()->isEnabled());
        const QString waiting = status(w);
        // Sending every other event first proves that none of them marks the step done.
        for (TrialEvent other : kEvents)
            if (int(other) != event)
                report(other);
        // Waits the full advance delay plus a 300 ms margin, long enough for any advance those
        // events might have started.
        QTest::qWait(int(OnboardingWindow::kAdvanceAfterSecs * 1000) + 300);
        QCOMPARE(w->idx(), idx);
        QVERIFY(!w->stepDone());
        QCOMPARE(status(w), waiting);

        // The right event marks the step done at once, but the move to the next step comes later,
        // hence the retrying check.
        report(TrialEvent(event));
        QVERIFY(w->stepDone());
        QCOMPARE(status(w), kDone);
        QTRY_COMPARE(w->idx(), idx + 1);
    }

    // The advance that follows a practice event belongs to its step: a skip or back in the
    // meantime, or the same event again, never moves the wizard a second time.
    void practiceAdvanceHappensOnce_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("then");
        QTest::addColumn<int>("expected");
        // Skipping lands on step 1, and the pending advance must not then carry the wizard on to
        // step 2.
        QTest::newRow("skip onto a done step") << 0 << int(TrialEvent::menuOpened) << "skip" << 1;
        // Back from step 5 lands on step 4, which is already done because permissions are granted,
        // yet the wizard stays there.
        QTest::newRow("back onto a done step") << 5 << int(TrialEvent::recordingStarted) << "back" << 4;
        QTest::newRow("the event twice") << 0 << int(TrialEvent::menuOpened) << "again" << 1;
        // Step 8's event followed by a skip ends at step 9, not step 10.
        QTest::newRow("skippable step, skipped") << 8 << int(TrialEvent::sent) << "skip" << 9;
    }
    void practiceAdvanceHappensOnce()
    {
        QFETCH(int, start);
        QFETCH(int, event);
        QFETCH(QString, then);
        // Signed in and every permission granted: the action steps are done at once.
        defaults().setValue("token", "tok");
        OnboardingWindow* w = open(start);
        report(TrialEvent(event));
        QVERIFY(w->stepDone());
        if (then == "skip")
            w->skipButton()->click();
        else if (then == "back")
            w->backButton()->click();
        else
            report(TrialEvent(event));
        // Two advance delays plus a margin give a stray second advance time to show.
        QTest::qWait(int(OnboardingWindow::kAdvanceAfterSecs * 1000) * 2 + 300);
        QTEST(w->idx(), "expected");
    }

    void permissionStepTurnsGreenByItself_data()
    {
        QTest::addColumn<int>("idx");
        QTest::addColumn<QString>("button");
        // The secondary button's text on each of these steps before anything is granted.
        QTest::newRow("sign in") << 1 << "去登录";
        QTest::newRow("microphone") << 2 << "开启麦克风";
        QTest::newRow("input monitoring") << 3 << "去开启输入监控";
        QTest::newRow("accessibility") << 4 << "去开启辅助功能";
    }
    void permissionStepTurnsGreenByItself()
    {
        QFETCH(int, idx);
        QFETCH(QString, button);
        // Denying every permission keeps each of these steps undone. The sign-in step depends
        // instead on the token key in defaults.
        perms().m_mic = Permissions::Mic::Denied;
        perms().m_inputMonitoring = false;
        perms().m_accessibility = false;
        OnboardingWindow* w = open(idx);
        QVERIFY(!w->stepDone());
        QVERIFY(!w->primaryButton()->isEnabled());
        QCOMPARE(w->secondaryButton()->text(), button);
        QVERIFY(w->secondaryButton()->isVisible());
        QVERIFY(status(w).startsWith("👉"));

        // Only the step's own grant is made, and nothing tells the wizard, so the retrying check
        // waits for it to notice on its own.
        switch (idx) {
        case 1: defaults().setValue("token", "tok"); break;
        case 2: perms().m_mic = Permissions::Mic::Authorized; break;
        case 3: perms().m_inputMonitoring = true; break;
        case 4: perms().m_accessibility = true; break;
        }
        QTRY_COMPARE(status(w), kGranted);
        QVERIFY(w->stepDone());
        QVERIFY(w->primaryButton()->isEnabled());
        QCOMPARE(w->secondaryButton()->text(), QStringLiteral("重新打开设置"));
        // And back when it is taken away again.
        perms() = FakePermissions();
        perms().m_mic = Permissions::Mic::Denied;
        perms().m_inputMonitoring = false;
        perms().m_accessibility = false;
        defaults().remove("token");
        QTRY_VERIFY(!w->stepDone());
        QCOMPARE(w->secondaryButton()->text(), button);
    }

    void permissionButtonOpensSettingsOrExplains_data()
    {
        QTest::addColumn<int>("idx");
        QTest::addColumn<int>("area");
        QTest::addColumn<bool>("settingsKnown");
        // Each row names the settings area the button should open. When no settings program is
        // known, the wizard shows an explanation instead.
        QTest::newRow("microphone, never asked") << 2 << int(Permissions::Area::Microphone) << true;
        QTest::newRow("input monitoring") << 3 << int(Permissions::Area::InputMonitoring) << true;
        QTest::newRow("accessibility, no settings program") << 4 << int(Permissions::Area::Accessibility) << false;
        QTest::newRow("microphone, no settings program") << 2 << int(Permissions::Area::Microphone) << false;
    }
    void permissionButtonOpensSettingsOrExplains()
    {
        QFETCH(int, idx);
        QFETCH(int, area);
        QFETCH(bool, settingsKnown);
        // An undetermined microphone makes the microphone step ask for access as well as open its
        // settings.
        perms().m_mic = Permissions::Mic::NotDetermined;
        perms().m_inputMonitoring = false;
        perms().m_accessibility = false;
        perms().m_settingsKnown = settingsKnown;
        OnboardingWindow* w = open(idx);
        w->secondaryButton()->click();
        // Exactly one settings area is opened per click.
        QCOMPARE(perms().m_openedSettings, QList<Permissions::Area>{Permissions::Area(area)});
        if (idx == 2)
            QCOMPARE(perms().m_micRequests, 1);
        if (idx == 4)
            QCOMPARE(perms().m_accessibilityPrompts, 1);
        if (settingsKnown)
            QCOMPARE(AccountWindows::alertShown(), QString());
        else
            QCOMPARE(AccountWindows::alertShown(), "没有找到系统设置|" + OnboardingWindow::settingsExplanation(Permissions::Area(area)));
        // Tried: the user may go on, or relaunch to have the check made again.
        QVERIFY(w->actionTried());
        // Once the button has been tried, the primary button is enabled and the skip button
        // becomes a relaunch.
        QVERIFY(w->primaryButton()->isEnabled());
        QVERIFY(status(w).startsWith("开好了就点「下一步」。"));
        QVERIFY(!status(w).contains("macOS"));
        QCOMPARE(w->skipButton()->text(), QStringLiteral("↻ 重启生效"));
        QVERIFY(w->skipIsRelaunch());
    }

    void resumeStepIsKeptOnlyForARelaunch_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("closed in the middle") << "close" << false;
        QTest::newRow("finished") << "finish" << false;
        QTest::newRow("relaunch, then the process goes") << "relaunch" << true;
    }
    void resumeStepIsKeptOnlyForARelaunch()
    {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        perms().m_accessibility = false;
        // Stores step 4 as if this run had resumed there.
        defaults().setValue("onboardStep", qint64(4)); // this run resumed here
        // Finishing needs the last step, 11. The other rows stay on the accessibility step, left
        // denied so that its button still offers the settings.
        OnboardingWindow* w = open(how == "finish" ? 11 : 4);
        QPointer<OnboardingWindow> alive(w);
        if (how == "close") {
            w->close();
        } else if (how == "finish") {
            QCOMPARE(w->primaryButton()->text(), QStringLiteral("完成 ✓"));
            w->primaryButton()->click();
            QCOMPARE(m_log->finishes, 1);
        } else {
            // Opening the settings marks the step tried, which turns the skip button into a
            // relaunch that calls the host's hook.
            w->secondaryButton()->click();
            w->skipButton()->click();
            QCOMPARE(m_log->relaunches, 1);
            QCOMPARE(defaults().value("onboardStep").toLongLong(), 4);
            // The old process leaves with the window still up.
            delete w;
        }
        QTRY_VERIFY(!alive);
        // Closing or finishing clears the stored step, while destruction after a relaunch keeps
        // it.
        QCOMPARE(defaults().contains("onboardStep"), kept);
        if (kept)
            QCOMPARE(defaults().value("onboardStep").toLongLong(), 4);
        // Gone entirely: no receiver, no flashing.
        QVERIFY(!m_log->receiver);
        QVERIFY(!m_log->flashing);
        QVERIFY(!OnboardingWindow::current());
    }

    void firstStepPointsAtTheIcon_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void firstStepPointsAtTheIcon()
    {
        QFETCH(bool, tray);
        m_log->tray = tray;
        // An icon rect exists only when there is a tray.
        m_log->icon = tray ? std::optional<QRect>(QRect(900, 0, 24, 24)) : std::nullopt;
        OnboardingWindow* w = open(0);
        // The icon flashes and a callout points at it only when there is a tray. Without a tray,
        // the status says so instead.
        QCOMPARE(m_log->flashing, tray);
        QCOMPARE(bool(w->callout()), tray);
        QVERIFY(w->skipButton()->isVisible());
        QVERIFY(!w->primaryButton()->isEnabled());
        QCOMPARE(status(w).contains("没有系统托盘"), !tray);
        if (tray) {
            // The wizard keeps clear of the icon and its callout.
            QVERIFY(!w->frameGeometry().intersects(*m_log->icon));
            QVERIFY(!w->frameGeometry().intersects(w->callout()->geometry()));
        }
        // Opening the menu stops the flashing and drops the callout at once, before the delayed
        // move to step 1.
        report(TrialEvent::menuOpened);
        QVERIFY(!m_log->flashing);
        QVERIFY(!w->callout());
        QTRY_COMPARE(w->idx(), 1);
    }

    void trayArrivingLaterIsNoticed()
    {
        m_log->tray = false;
        OnboardingWindow* w = open(0);
        QVERIFY(status(w).contains("没有系统托盘"));
        m_log->tray = true;
        // Where the window already is.
        m_log->icon = QRect(w->frameGeometry().center(), QSize(24, 24));
        // Nothing tells the wizard that the tray arrived, so the retrying check waits for it to
        // find the icon, show the callout and move clear of the icon.
        QTRY_VERIFY(w->callout());
        QVERIFY(!w->frameGeometry().intersects(*m_log->icon));
        QVERIFY(m_log->flashing);
        QVERIFY(!status(w).contains("没有系统托盘"));
    }

    // Left waiting on the hotkey step, the user is offered the input-monitoring settings and
    // a relaunch; a late event still passes the step.
    void hotkeyStepOffersHelpWhenNothingHappens()
    {
        OnboardingWindow* w = open(5);
        // The hotkey step offers no skip until help has been given.
        QVERIFY(!w->skipButton()->isVisible());
        // The hint appears after hintSeconds for recordingStarted. The timeout adds five seconds
        // of slack.
        QTRY_VERIFY_WITH_TIMEOUT(w->hintShown(), (OnboardingWindow::hintSeconds(TrialEvent::recordingStarted) + 5) * 1000);
        // The hint is built from the host's hotkey name and hotkey hint.
        QVERIFY(status(w).contains("【右 Alt】——空格键右边"));
        QCOMPARE(w->secondaryButton()->text(), QStringLiteral("去开启「输入监控」"));
        // The button both requests input monitoring and opens its settings, after which skip
        // offers a relaunch.
        w->secondaryButton()->click();
        QCOMPARE(perms().m_inputMonitoringRequests, 1);
        QCOMPARE(perms().m_openedSettings, QList<Permissions::Area>{Permissions::Area::InputMonitoring});
        QCOMPARE(w->skipButton()->text(), QStringLiteral("↻ 开好了·重启生效"));
        QVERIFY(w->skipIsRelaunch());

        // A late event still passes the step. The next step drops the relaunch offer, and relaunch
        // is never called.
        report(TrialEvent::recordingStarted);
        QCOMPARE(status(w), kDone);
        QTRY_COMPARE(w->idx(), 6);
        QVERIFY(!w->skipIsRelaunch());
        QCOMPARE(m_log->relaunches, 0);
    }

    void demoFieldOnlyOnItsSteps()
    {
        OnboardingWindow* w = open(6);
        // The field is hidden on step 6 and shown on step 7.
        QVERIFY(!w->demoField()->isVisible());
        report(TrialEvent::resultReady);
        QTRY_COMPARE(w->idx(), 7);
        QVERIFY(w->demoField()->isVisible());
        w->demoField()->setText("练习");
        w->backButton()->click();
        w->primaryButton()->click(); // disabled on a practice step: nothing happens
        QCOMPARE(w->idx(), 6);
        report(TrialEvent::resultReady);
        QTRY_COMPARE(w->idx(), 7);
        // Returning to step 7 empties the field typed into earlier.
        QCOMPARE(w->demoField()->text(), QString());
    }

    void descriptionsReadWithoutMarkers()
    {
        OnboardingWindow* w = open(5);
        // The accessible name reads the description and the hint as plain text on separate lines,
        // without the markers.
        const QString read = w->descLabel()->accessibleName();
        QVERIFY(read.startsWith("按一下键盘上的【右 Alt】。\n空格键右边。"));
        QVERIFY(!read.contains("**"));
        QVERIFY(!w->descLabel()->text().contains("**"));
    }

    void emphasis_data()
    {
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QStringList>("bold");
        QTest::addColumn<QString>("plain");
        // Each pair of ** toggles bold, so "a**b**c**d**" bolds b and d and reads plainly as abcd.
        QTest::newRow("alternating") << "a**b**c**d**" << QStringList{"b", "d"} << "abcd";
        QTest::newRow("starts bold") << "**x**y" << QStringList{"x"} << "xy";
        // Markup in the description is escaped, so the & in a bold run becomes &amp; and <i> never
        // appears as a tag. The plain form keeps the characters as typed.
        QTest::newRow("markup stays text") << "<i>**&**" << QStringList{"&amp;"} << "<i>&";
    }
    void emphasis()
    {
        QFETCH(QString, desc);
        QFETCH(QStringList, bold);
        const QString html = EmphasisText::toHtml(desc);
        QVERIFY(!html.contains("<i>"));
        for (const QString& b : bold)
            QVERIFY2(html.contains("font-weight:bold\">" + b + "</span>"), qPrintable(html));
        QTEST(EmphasisText::plain(desc), "plain");
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("avoid");
        QTest::addColumn<QPoint>("at");
        const QSize frame(460, 570);
        // The frame is 460 by 570 on a 1920-wide area whose top is at y 24.
        const QRect screen(0, 24, 1920, 1056);
        // Top right means x is 1920 - 460 = 1460 and y is 24 + 10 = 34. The icon above the area is
        // already clear of that spot.
        QTest::newRow("tray in a panel: top right") << screen << QRect(1880, 0, 24, 24) << QPoint(1460, 34);
        QTest::newRow("no icon known") << screen << QRect() << QPoint(1460, 34);
        // The tray spans y 30 to 140, so the frame goes 8 pixels below it, at 148.
        QTest::newRow("floating tray at the top right: below it")
            << screen << QRect(1700, 30, 268, 110) << QPoint(1460, 148);
        // A tall tray on the right puts the frame 8 pixels to its left, at x 1332, still at the
        // top.
        QTest::newRow("floating tray down the right edge: left of it")
            << screen << QRect(1800, 400, 100, 600) << QPoint(1800 - 8 - 460, 34);
        // A band across the top of an 800 by 600 area centres the frame at x (800 - 460) / 2 =
        // 340, 8 pixels below the band at 108. Its bottom, at 678, lies past the area.
        QTest::newRow("short screen: below the icon, running off the bottom")
            << QRect(0, 0, 800, 600) << QRect(0, 0, 800, 100) << QPoint(340, 108);
        QTest::newRow("tray filling the right side: left of it")
            << screen << QRect(1600, 24, 320, 1056) << QPoint(1600 - 8 - 460, 34);
        // The frame is placed within its own area, at x 1920 + 1280 - 460 = 2740 and y 0 + 10. The
        // icon on the other screen does not move it.
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QRect(100, 0, 24, 24) << QPoint(2740, 10);
    }
    void placement()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, avoid);
        const QSize frame(460, 570);
        // A null rect stands for no known icon.
        const QPoint p = OnboardingPlacement::place(frame, area, avoid.isNull() ? std::nullopt : std::optional<QRect>(avoid));
        QTEST(p, "at");
        // When an icon is known, the frame never overlaps it.
        if (!avoid.isNull())
            QVERIFY(!QRect(p, frame).intersects(avoid));
    }
};

QTEST_MAIN(OnboardingWindowTest)
#include "OnboardingWindowTest.moc"
