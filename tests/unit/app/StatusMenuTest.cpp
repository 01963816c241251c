// The status menu as the user reads it, its rebuilds, and the attention it draws after launch.
#include "../support/FakeProfile.h"
#include "app/AppDelegate.h"
#include "core/Log.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "ui/HomeWindow.h"
#include "ui/StatusItem.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Each entry's text; a separator reads "—", a submenu's entries follow it indented.
QStringList texts(const QMenu* menu, const QString& indent = {})
{
    // Walks the menu depth first, so a submenu's entries sit right after the entry that owns it.
    QStringList out;
    for (QAction* a : menu->actions()) {
        // Hidden actions are skipped, so the lists hold only what the user sees.
        if (!a->isVisible())
            continue;
        out << indent + (a->isSeparator() ? QStringLiteral("—") : a->text());
        // Each submenu level adds two spaces, so the permission submenu's lines start with "  ".
        if (a->menu())
            out << texts(a->menu(), indent + "  ");
    }
    return out;
}
} // namespace

class StatusMenuTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;
    // Rebuilt for every test in init and destroyed in cleanup.
    std::unique_ptr<AppDelegate> m_app;

    Defaults& defaults() { return Platform::get().defaults(); }
    FakePermissions& perms() { return FakePlatform::installed().permissions(); }
    QMenu* menu()
    {
        // Events are processed first so that a rebuild already queued has replaced the menu before
        // it is read.
        QCoreApplication::processEvents();
        return m_app->statusItem() ? m_app->statusItem()->menu() : nullptr;
    }
    QAction* action(const QString& text) { return menuEntry(menu(), text); }
    QString log()
    {
        // Flushing first makes sure the lines just logged are in the file under the profile's
        // home. A file that cannot be opened reads as an empty log.
        Log::flush();
        QFile f(m_profile.home() + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase()
    {
        m_profile.install();
    }

    void init()
    {
        m_profile.reset();
        m_app = std::make_unique<AppDelegate>(false);
        m_app->setupMenu();
        // The menu may appear only after events run, so the check waits for it.
        QTRY_VERIFY(menu());
    }

    void cleanup()
    {
        // The shared home window is deleted before the app, so no window from one test reaches the
        // next.
        delete HomeWindow::shared();
        m_app.reset();
    }

    void menuListsEveryEntry_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("inputMonitoring");
        QTest::addColumn<int>("mic");
        QTest::addColumn<bool>("devMode");
        QTest::newRow("signed out, all granted") << false << true << int(Permissions::Mic::Authorized) << false;
        QTest::newRow("signed in, input monitoring off, mic never asked, developer")
            << true << false << int(Permissions::Mic::NotDetermined) << true;
        QTest::newRow("mic refused") << false << true << int(Permissions::Mic::Denied) << false;
    }
    void menuListsEveryEntry()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, inputMonitoring);
        QFETCH(int, mic);
        QFETCH(bool, devMode);
        if (signedIn) {
            defaults().setValue("token", "tok");
            defaults().setValue("username", "alice");
        }
        defaults().setValue("tavi_dev_mode", devMode);
        perms().m_inputMonitoring = inputMonitoring;
        perms().m_mic = Permissions::Mic(mic);
        // The settings above change after init built the menu, so setupMenu must rebuild it. The
        // wait ends once a different menu object is in place.
        QMenu* before = menu();
        m_app->setupMenu();
        QTRY_VERIFY(menu() != before);

        // The microphone label has three states: authorized, denied, and every other state, such
        // as never asked.
        const QString micState = mic == int(Permissions::Mic::Authorized) ? "已授权"
            : mic == int(Permissions::Mic::Denied)                         ? "被拒绝"
                                                                           : "未决定";
        QStringList expected{"🏠 打开主页（统计 / 历史）…"};
        // Signed in shows the user name and sign-out; signed out shows sign-in and the local mode.
        if (signedIn)
            expected << "已登录：alice（切换账号）" << "退出登录（共享电脑用完请退出）";
        else
            expected << "登录…" << "本机模式（不登录）…";
        // The rest is fixed apart from a few parts: the quick-phrase usage line, built from the
        // app's quick-phrase key, the current hot key, and the permission labels. The desktop
        // lines reflect a platform with no graphical session.
        expected << "—" << "💬 常用语（管理 / 设数字热键）…"
                 << "　　用法：按住「" + AppDelegate::keyName(m_app->qrHotKey(), HotkeyController::qrIsModifier())
                        + "」再按 1-9/0 → 对应常用语直接打进输入框"
                 << "—" << "当前热键：" + m_app->hotKeyName() << "设置热键…"
                 << "用法：①点热键说话 ②再点停止→出字 ③单击填入/双击直接发送/按住重说"
                 << "　　取消：按 Esc，或直接点一下浮层" << "🧭 新手引导（权限/试用）…" << "—"
                 << QString("🔐 权限设置") + (inputMonitoring ? "（都已开）" : "（有未开 ⚠️）") + "…"
                 << "  热键/打字不工作时才需要开这些" << "  —" << "  辅助功能（已授权）…"
                 << QString("  输入监控（") + (inputMonitoring ? "已授权" : "未授权 ⚠️") + "）…"
                 << "  麦克风（" + micState + "）…" << "  —" << "  桌面：无图形会话 (未知桌面)"
                 << "  热键：XInput2；打字：XTest；剪贴板：X11"
                 << "  通用办法：在桌面设置里给命令「TaviMac --toggle」绑定快捷键，按一下开始、再按一下出字" << "—"
                 << "🛠 AI 帮我做项目…";
        // The developer entry appears only in developer mode.
        if (devMode)
            expected << "🔧 AI 编程·自动迭代(开发者)…";
        expected << "—" << "开机自动启动" << "退出";
        // An exact comparison, so order, text and visibility of every entry all count.
        QCOMPARE(texts(menu()), expected);
        // Information lines and entries still being built cannot be chosen.
        QVERIFY(!action("当前热键：" + m_app->hotKeyName())->isEnabled());
        QVERIFY(action("设置热键…")->isEnabled());
        QVERIFY(action("🛠 AI 帮我做项目…")->isEnabled());
        if (devMode)
            QVERIFY(action("🔧 AI 编程·自动迭代(开发者)…")->isEnabled());
    }

    void theFirstEntryOpensTheHomeWindow()
    {
        QAction* home = action("🏠 打开主页（统计 / 历史）…");
        QVERIFY(home);
        QVERIFY(home->isEnabled());
        home->trigger();
        QVERIFY(HomeWindow::shared());
        QVERIFY(HomeWindow::shared()->isVisible());
        // The home window shows the same hot key name as the app.
        QCOMPARE(HomeWindow::shared()->hotKeyName(), m_app->hotKeyName());
        // A second time it is the same window.
        HomeWindow* first = HomeWindow::shared();
        home->trigger();
        QCOMPARE(HomeWindow::shared(), first);
    }

    void aNewHotkeyShowsInTheMenu()
    {
        defaults().setValue("hotKey", qint64(96)); // F12
        defaults().setValue("hotIsModifier", false);
        m_app->setupMenu();
        // The expected label is built with the same keyName call the app uses, for the stored key
        // and modifier flag.
        QTRY_VERIFY(action("当前热键：" + AppDelegate::keyName(96, false)));
    }

    void rebuildsAskedTogetherComeAsOneAndSpareTheOpenMenu()
    {
        QMenu* before = menu();
        // A guarded pointer to the menu from init, used at the end to check it was destroyed too.
        QPointer<QMenu> old(before);
        // A sign-out chosen from the menu rebuilds it from inside the menu's own action.
        defaults().setValue("token", "tok");
        m_app->setupMenu();
        QTRY_VERIFY(action("退出登录（共享电脑用完请退出）"));
        QMenu* signedIn = menu();
        // Counts how many times the signed-in menu is destroyed, which shows how many rebuilds
        // actually replaced it.
        QSignalSpy replaced(signedIn, &QObject::destroyed);
        QAction* logout = action("退出登录（共享电脑用完请退出）");
        logout->trigger();
        // Two more requests right after the sign-out's own rebuild, all asked for before the event
        // loop runs.
        m_app->setupMenu();
        m_app->setupMenu();
        // Nothing was taken away during the action.
        QCOMPARE(m_app->statusItem()->menu(), signedIn);
        // The triggered action still exists with its text intact, so it was not deleted under its
        // own handler.
        QCOMPARE(logout->text(), QStringLiteral("退出登录（共享电脑用完请退出）"));
        QTRY_VERIFY(action("登录…"));
        // One destruction for three requests: the rebuilds were merged into a single later
        // rebuild.
        QTRY_COMPARE(replaced.size(), 1);
        QVERIFY(!old);
    }

    // On, then off again: the desktop is left as it was.
    void autostartToggledTwiceLeavesNoEntry()
    {
        // The autostart entry lives in the profile's per-user autostart folder.
        const QString entry = m_profile.home() + "/.config/autostart/TaviMac.desktop";
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!action("开机自动启动")->isChecked());
        // The file is written right away, hence the plain QVERIFY. The check mark appears only
        // after the menu rebuild, hence the retry.
        action("开机自动启动")->trigger();
        QVERIFY(QFile::exists(entry));
        QTRY_VERIFY(action("开机自动启动") && action("开机自动启动")->isChecked());
        action("开机自动启动")->trigger();
        QVERIFY(!QFile::exists(entry));
        QTRY_VERIFY(action("开机自动启动") && !action("开机自动启动")->isChecked());
    }

    // The check mark follows the file as it is when the menu opens, not as the menu left it.
    void autostartMarkFollowsTheFile()
    {
        const QString dir = m_profile.home() + "/.config/autostart";
        QVERIFY(QDir().mkpath(dir));
        QFile f(dir + "/TaviMac.desktop");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Desktop Entry]\nType=Application\nExec=TaviMac\n");
        f.close();
        // Each opening of the menu reads the file again, so a file written or removed elsewhere is
        // reflected.
        emit menu()->aboutToShow();
        QVERIFY(action("开机自动启动")->isChecked());
        QVERIFY(QFile::remove(f.fileName()));
        emit menu()->aboutToShow();
        QVERIFY(!action("开机自动启动")->isChecked());
    }

    // A file where the autostart folder belongs: nothing can be written there, even as root.
    void unwritableAutostartFolderIsReportedInTheMenu()
    {
        const QString dir = m_profile.home() + "/.config/autostart";
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(m_profile.home() + "/.config"));
        // A plain file at the folder's path makes creating the folder fail.
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        action("开机自动启动")->trigger();
        // The failure shows as an information line naming the folder, and the toggle stays
        // unchecked.
        QTRY_VERIFY(menuEntry(menu(), "　　没能改开机自动启动：建不了文件夹 " + dir));
        QVERIFY(!action("开机自动启动")->isChecked());
        QVERIFY(log().contains("APP 开机自动启动没改成"));
        // Removing the blocker lets the next toggle succeed.
        QVERIFY(QFile::remove(dir));
        // Once it works, the complaint goes.
        action("开机自动启动")->trigger();
        QTRY_VERIFY(action("开机自动启动") && action("开机自动启动")->isChecked());
        QVERIFY(!texts(menu()).join("\n").contains("没能改开机自动启动"));
        // Turning it off again removes the entry, leaving the profile's autostart folder without
        // it.
        action("开机自动启动")->trigger();
        QVERIFY(!QFile::exists(dir + "/TaviMac.desktop"));
    }

    void openingTheMenuIsAPracticeEvent()
    {
        QList<TrialEvent> seen;
        // onTrial is replaced with a recorder to see which practice events the app sends.
        m_app->onTrial = [&seen](TrialEvent e) { seen << e; };
        emit menu()->aboutToShow();
        // One opening sends exactly one menuOpened event.
        QCOMPARE(seen, QList<TrialEvent>{TrialEvent::menuOpened});
    }

    void permissionEntriesOpenSettings_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("area");
        QTest::addColumn<int>("micRequests");
        QTest::newRow("accessibility") << "辅助功能（已授权）…" << int(Permissions::Area::Accessibility) << 0;
        QTest::newRow("input monitoring") << "输入监控（已授权）…" << int(Permissions::Area::InputMonitoring) << 0;
        QTest::newRow("mic never asked: ask first") << "麦克风（未决定）…" << int(Permissions::Area::Microphone) << 1;
        QTest::newRow("mic answered: just the settings") << "麦克风（已授权）…" << int(Permissions::Area::Microphone) << 0;
    }
    void permissionEntriesOpenSettings()
    {
        QFETCH(QString, entry);
        QFETCH(int, area);
        QFETCH(int, micRequests);
        // Only the never-asked row needs a different microphone state and a rebuild. The other
        // rows use the fake's initial state, in which these entries read as granted.
        if (entry.contains("未决定")) {
            perms().m_mic = Permissions::Mic::NotDetermined;
            m_app->setupMenu();
        }
        QTRY_VERIFY(action(entry));
        action(entry)->trigger();
        // Each entry opens just its own settings area. The microphone is asked for only when it
        // was never asked before.
        QCOMPARE(perms().m_openedSettings, QList<Permissions::Area>{Permissions::Area(area)});
        QCOMPARE(perms().m_micRequests, micRequests);
    }

    void iconPulsesAndStops()
    {
        // Highlighting starts at once, turns off within three seconds and comes back on, which
        // shows it pulses rather than stays lit.
        m_app->startIconAttention();
        QVERIFY(m_app->statusItem()->highlighted());
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->statusItem()->highlighted(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->statusItem()->highlighted(), 3000);
        // Stopping clears both the highlight and the pulsing state immediately.
        m_app->stopIconAttention();
        QVERIFY(!m_app->statusItem()->highlighted());
        QVERIFY(!m_app->iconPulsing());
    }

    void surfacingPulsesForSixSecondsAndSkipsTheCalloutWithoutATray()
    {
        // Called twice, yet the no-tray message is logged only once.
        m_app->surfaceAppToUser();
        m_app->surfaceAppToUser();
        QVERIFY(m_app->iconPulsing());
        // The offscreen platform has no tray: nowhere to point, said once.
        QVERIFY(!m_app->launchCallout());
        QCOMPARE(log().count("不显示提示气泡"), 1);
        // Still pulsing after five seconds; it must have stopped, with the highlight cleared,
        // within five more.
        QTest::qWait(5000);
        QVERIFY(m_app->iconPulsing());
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->iconPulsing(), 5000);
        QVERIFY(!m_app->statusItem()->highlighted());
    }
};

// A full application main, since the menus and windows are widgets.
QTEST_MAIN(StatusMenuTest)
#include "StatusMenuTest.moc"
