/*
 * Drives HotkeyController through the fake platform, using the fake keyboard monitor for key
 * events, the fake event tap for Esc and digit grabs, and the fake permissions and system log for
 * checks. Every test gets a fresh platform from init(), sets its defaults, builds a controller
 * whose Host callbacks only record into a Calls, and calls setupMonitor(). It then emits events
 * and compares the log. The tests cover hotkey dispatch by state and setting, quick-reply arming
 * and digit firing, Esc swallowing, tap start retries with their log lines and settings requests,
 * backoff for keys another program has taken, and phrase fetches across an account switch.
 */
#include "app/HotkeyController.h"
#include "core/Log.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeKeyboardMonitor.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QTest>
#include <memory>

// Needed so QList<KeyEvent> can be a QTest data column.
Q_DECLARE_METATYPE(KeyEvent)

namespace {
// Helpers that fill KeyEvent in the order type, code, flags, repeat. Plain key events carry no
// flags unless downWith gives them.
KeyEvent flags(int code, quint64 f) { return {KeyEvent::Type::FlagsChanged, code, f, false}; }
KeyEvent down(int code, bool repeat = false) { return {KeyEvent::Type::KeyDown, code, 0, repeat}; }
KeyEvent up(int code) { return {KeyEvent::Type::KeyUp, code, 0, false}; }
KeyEvent downWith(int code, quint64 f) { return {KeyEvent::Type::KeyDown, code, f, false}; }

// What the controller asked of the rest of the application, in order.
struct Calls {
    int state = 0;
    QStringList log;
    // typed is appended only under typedMutex, and typedNow copies it under the same lock, so QTRY
    // can poll it if typePhrase is called from another thread.
    QMutex typedMutex;
    QStringList typed;
    QStringList typedNow() { QMutexLocker l(&typedMutex); return typed; }
};

std::unique_ptr<HotkeyController> makeController(Calls& c)
{
    HotkeyController::Host h;
    h.state = [&c] { return c.state; };
    h.startRecording = [&c] { c.log << "start"; c.state = 1; };
    // The stop is logged as "stop(auto)" when the controller says the recording ended by itself.
    h.stopAndProcess = [&c](bool autoEnded) { c.log << (autoEnded ? "stop(auto)" : "stop"); c.state = 2; };
    h.reviewGestureDown = [&c] { c.log << "review"; };
    h.hotkeyUp = [&c] { c.log << "up"; };
    h.onEscape = [&c] { c.log << "esc"; c.state = 0; };
    // The whole phrase list goes into one entry, joined with '|', so a single compare checks both
    // the list and its order.
    h.showHud = [&c](const QStringList& p) { c.log << "hud:" + p.join('|'); };
    h.hideHud = [&c] { c.log << "hide"; };
    h.typePhrase = [&c](const QString& p) { QMutexLocker l(&c.typedMutex); c.typed << p; };
    return std::make_unique<HotkeyController>(std::move(h));
}
} // namespace

class HotkeyControllerTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Points at the platform that init() has just installed, and is reset before every test
    // function.
    FakePlatform* m_p = nullptr;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { m_p = &FakePlatform::installFresh(); }
    // Log lines are written behind our back through the platform that init() replaces.
    void cleanup() { Log::flush(); }

    // state is the value Host.state returns. From the row names, 0 is idle, 1 recording, 2
    // processing and 3 reviewing. An invalid hotKey leaves the controller's default in place.
    void dispatch_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QVariant>("hotKey");
        QTest::addColumn<bool>("hotIsModifier");
        QTest::addColumn<QList<KeyEvent>>("events");
        QTest::addColumn<QStringList>("expected");
        const QVariant dflt;
        const quint64 opt = KeyFlag::Option;
        QTest::newRow("right option down while idle starts")
            << 0 << dflt << true << QList<KeyEvent>{flags(61, opt)} << QStringList{"start"};
        QTest::newRow("press, release, press toggles")
            << 0 << dflt << true << QList<KeyEvent>{flags(61, opt), flags(61, 0), flags(61, opt)} << QStringList{"start", "up", "stop"};
        QTest::newRow("processing ignores the hotkey")
            << 2 << dflt << true << QList<KeyEvent>{flags(61, opt)} << QStringList{};
        QTest::newRow("reviewing takes it as a gesture")
            << 3 << dflt << true << QList<KeyEvent>{flags(61, opt), flags(61, 0)} << QStringList{"review", "up"};
        // The hotkey's own code has not changed and Option is still in every flag, so no up and no
        // second start follows.
        QTest::newRow("other keys while the hotkey is held")
            << 0 << dflt << true
            << QList<KeyEvent>{flags(61, opt), flags(56, opt | KeyFlag::Shift), down(0), up(0), flags(56, opt)}
            << QStringList{"start"};
        QTest::newRow("left option is not the right one")
            << 0 << dflt << true << QList<KeyEvent>{flags(58, opt)} << QStringList{};
        QTest::newRow("esc cancels and does nothing else")
            << 1 << QVariant(qint64(53)) << false << QList<KeyEvent>{down(53)} << QStringList{"esc"};
        QTest::newRow("ordinary hotkey: repeats ignored, release reported")
            << 0 << QVariant(qint64(96)) << false << QList<KeyEvent>{down(96), down(96, true), up(96)} << QStringList{"start", "up"};
        // With hotIsModifier false, code 61 is an ordinary key, and a flags change for it is
        // ignored.
        QTest::newRow("ordinary hotkey ignores flag changes")
            << 0 << QVariant(qint64(61)) << false << QList<KeyEvent>{flags(61, opt)} << QStringList{};
        // A string in hotKey falls back to the default, so code 61 with Option starts.
        QTest::newRow("hotkey setting holding a string reads as right option")
            << 0 << QVariant(QStringLiteral("F5")) << true << QList<KeyEvent>{flags(61, opt)} << QStringList{"start"};
        // Code 63 has no flag of its own in the table, so Option is used. The first event, with
        // only Command, counts as the key not being held (up), and the second as held (start).
        QTest::newRow("modifier outside the table is tested with option")
            << 0 << QVariant(qint64(63)) << true << QList<KeyEvent>{flags(63, KeyFlag::Command), flags(63, opt)} << QStringList{"up", "start"};
        // Code 55 is judged by Command: an event with only Option counts as released, and one with
        // Command starts.
        QTest::newRow("command hotkey tested with its own flag")
            << 0 << QVariant(qint64(55)) << true << QList<KeyEvent>{flags(55, opt), flags(55, KeyFlag::Command)} << QStringList{"up", "start"};
    }
    void dispatch()
    {
        QFETCH(int, state);
        QFETCH(QVariant, hotKey);
        QFETCH(bool, hotIsModifier);
        QFETCH(QList<KeyEvent>, events);
        QFETCH(QStringList, expected);
        Defaults& d = m_p->defaults();
        // Only a valid value is written, so rows with dflt test the built-in hotkey.
        if (hotKey.isValid())
            d.setValue("hotKey", hotKey);
        d.setValue("hotIsModifier", hotIsModifier);
        Calls calls;
        calls.state = state;
        auto hk = makeController(calls);
        // setupMonitor subscribes the controller to the fake monitor, so it has to run before any
        // event is emitted.
        hk->setupMonitor();
        for (const KeyEvent& e : events)
            m_p->keyboardMonitor().emitGlobal(e);
        QCOMPARE(calls.log, expected);
    }

    void localMonitorDispatchesToo()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        // Events from the local monitor go through the same dispatch as global ones.
        m_p->keyboardMonitor().emitLocal(flags(61, KeyFlag::Option));
        QCOMPARE(calls.log, QStringList{"start"});
    }

    void quickReplyDigitTypesItsPhraseAndIsSwallowed()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        const QStringList phrases = {"一", "二", "三", "四", "五", "六"};
        hk->setQrPhrases(phrases);
        FakeEventTap& tap = m_p->eventTap();
        QVERIFY(tap.isRunning());

        // Code 54 with Command is the default arming key. It arms and makes the tap swallow digits
        // at once.
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        QVERIFY(hk->qrArmed());
        QVERIFY(tap.m_swallowDigits);
        QVERIFY(calls.log.isEmpty()); // the list waits a moment before it shows
        // The list only shows after a delay, which QTRY waits out.
        QTRY_COMPARE(calls.log, QStringList{"hud:" + phrases.join('|')});

        // press returns whether the tap swallowed the key. Code 23 is the digit 5, so the fifth
        // phrase is typed.
        QVERIFY(!tap.press(down(24)));  // "=" has no slot and passes through
        QVERIFY(tap.press(down(23)));   // "5"
        QTRY_COMPARE(calls.typedNow(), QStringList{"五"});
        QVERIFY(!hk->qrArmed());
        QCOMPARE(calls.log.last(), QStringLiteral("hide"));
        QVERIFY(!tap.m_swallowDigits);
        // The arming key's release after a fired digit changes nothing more.
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));
        // After a fired digit and the arming key's release, nothing is armed and the digit passes
        // through.
        QVERIFY(!tap.press(down(23)));
        QCOMPARE(calls.typedNow(), QStringList{"五"});
    }

    void quickReplyEdges()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        hk->setQrPhrases({"只有一条"});

        // A digit beyond the list only ends the arming.
        hk->qrArm();
        // Slot 3 is past the one phrase, so the key returns true (still swallowed), types nothing
        // and disarms.
        QVERIFY(hk->qrFireFromTap(25));
        QVERIFY(!hk->qrArmed());
        // Code 18 is the digit 1 (see takenKeyNames). Once disarmed, even a valid slot passes
        // through.
        QVERIFY(!hk->qrFireFromTap(18)); // not armed any more

        // Released before the delay: the list never shows.
        calls.log.clear();
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));
        // The wait runs past kHudDelaySecs with some margin. Only "hide" is logged, so the delayed
        // show was cancelled.
        QTest::qWait(int(HotkeyController::kHudDelaySecs * 1000) + 150);
        QCOMPARE(calls.log, QStringList{"hide"});

        // An ordinary arming key arms on its key-down and disarms on its key-up.
        m_p->defaults().setValue("qrHotKey", qint64(122));
        m_p->defaults().setValue("qrIsModifier", false);
        m_p->keyboardMonitor().emitGlobal(down(122));
        QVERIFY(hk->qrArmed());
        m_p->keyboardMonitor().emitGlobal(up(122));
        QVERIFY(!hk->qrArmed());
        QCOMPARE(calls.typedNow(), QStringList{});
    }

    void escIsSwallowedOnlyOutsideIdle()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        FakeEventTap& tap = m_p->eventTap();
        // While idle, Esc passes through.
        QVERIFY(!tap.press(down(53)));
        // Starting a recording puts the state at 1, so the tap now swallows Esc.
        m_p->keyboardMonitor().emitGlobal(flags(61, KeyFlag::Option)); // start: recording
        QVERIFY(tap.m_swallowEscape);
        // The swallowed Esc reaches onEscape, which puts the state back to 0.
        QVERIFY(tap.press(down(53)));
        QTRY_COMPARE(calls.log, (QStringList{"start", "esc"}));
        // The state went back to idle behind the controller's back; the next loop turn catches up.
        QTRY_VERIFY(!tap.m_swallowEscape);
    }

    void tapRetriesUntilItStarts()
    {
        FakeEventTap& tap = m_p->eventTap();
        // The tap fails to start and input monitoring is not granted.
        tap.m_failStart = true;
        m_p->permissions().m_inputMonitoring = false;
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        // One start attempt was made, a retry is pending, and the input monitoring settings were
        // opened once.
        QCOMPARE(tap.m_startCalls, 1);
        QVERIFY(hk->escTapRetrying());
        QCOMPARE(m_p->permissions().m_openedSettings, QList<Permissions::Area>{Permissions::Area::InputMonitoring});
        const QStringList lines = m_p->systemLog().lines();
        // The failure line and exactly one permission self-check line must be in the system log.
        QVERIFY(lines.contains(QStringLiteral("TAVI EscTap 创建失败(缺「输入监控」授权);已请求授权,3秒后自动重试")));
        QVERIFY(lines.filter(QRegularExpression("^TAVI EscTap 前置权限自检: 辅助功能\\(AX\\)=true 输入监控\\(IOHID\\)=1 bundlePath=/")).size() == 1);

        // A second failure keeps the one retry and opens nothing more.
        hk->setupEscTap();
        QCOMPARE(tap.m_startCalls, 2);
        QCOMPARE(m_p->permissions().m_openedSettings.size(), 1);
        QVERIFY(m_p->permissions().m_inputMonitoringRequests >= 2);

        tap.m_failStart = false;
        // The waits are up to twice kEscTapRetryMs, enough for one pending retry to fire.
        QTRY_VERIFY_WITH_TIMEOUT(tap.isRunning(), HotkeyController::kEscTapRetryMs * 2);
        QVERIFY(!hk->escTapRetrying());
        QVERIFY(m_p->systemLog().lines().contains(QStringLiteral("TAVI EscTap 就绪(专用线程):活动会话吞 Esc;主线程卡也不冻结全系统键盘")));
        const int calls3 = tap.m_startCalls;
        hk->setupEscTap(); // running: nothing to create
        QCOMPARE(tap.m_startCalls, calls3);

        // A tap that stops later (its connection broke) is started again.
        tap.stop();
        // Any key event makes the controller notice the stopped tap and start it again, right
        // away, as the plain QVERIFY shows.
        m_p->keyboardMonitor().emitGlobal(down(0));
        QVERIFY(tap.isRunning());
        QCOMPARE(tap.m_startCalls, calls3 + 1);
    }

    void quickReplyTypesOnceTheDigitIsReleased()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        hk->setQrPhrases({"一", "二", "三", "四", "五"});
        FakeEventTap& tap = m_p->eventTap();
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        QVERIFY(tap.m_swallowDigits);

        // Held down: the list goes at once, the phrase waits for the key to let go of the keyboard.
        QVERIFY(tap.keyDown(downWith(23, KeyFlag::Command)));
        QTRY_VERIFY(!hk->qrArmed());
        QTest::qWait(200);
        QCOMPARE(calls.typedNow(), QStringList{});
        tap.keyUp(23);
        QTRY_COMPARE(calls.typedNow(), QStringList{"五"});

        // A tap that goes away before the release types nothing later.
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        QVERIFY(tap.keyDown(downWith(18, KeyFlag::Command)));
        QTRY_VERIFY(!hk->qrArmed());
        tap.stop();
        // Seeing the tap stopped, the controller drops the pending phrase and logs that digit 1
        // was never seen released.
        m_p->keyboardMonitor().emitGlobal(down(0)); // the controller looks at the tap again
        QTRY_VERIFY(m_p->systemLog().lines().contains(QStringLiteral("TAVI QR 数字键 1 未见松开,短语不输入")));
        tap.keyUp(18);
        QTest::qWait(200);
        // The late release of code 18 types nothing, and only the earlier phrase remains.
        QCOMPARE(calls.typedNow(), QStringList{"五"});
    }

    // expected is the flag the tap should require alongside the digits: the arming key's own
    // modifier, or 0 for an ordinary key.
    void digitsComeWithTheArmingKeysModifier_data()
    {
        QTest::addColumn<QVariant>("qrHotKey");
        QTest::addColumn<bool>("qrIsModifier");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("right command (default)") << QVariant() << true << quint64(KeyFlag::Command);
        QTest::newRow("right option") << QVariant(qint64(61)) << true << quint64(KeyFlag::Option);
        QTest::newRow("right control") << QVariant(qint64(62)) << true << quint64(KeyFlag::Control);
        QTest::newRow("ordinary key: no modifier") << QVariant(qint64(122)) << false << quint64(0);
    }
    void digitsComeWithTheArmingKeysModifier()
    {
        QFETCH(QVariant, qrHotKey);
        QFETCH(bool, qrIsModifier);
        QFETCH(quint64, expected);
        if (qrHotKey.isValid())
            m_p->defaults().setValue("qrHotKey", qrHotKey);
        m_p->defaults().setValue("qrIsModifier", qrIsModifier);
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        FakeEventTap& tap = m_p->eventTap();
        // The tap already holds the modifier after setupMonitor, before any arming.
        QCOMPARE(quint64(tap.m_digitModifiers), expected); // known before the first grab
        // The stored value is spoiled so the next check proves qrArm sets it again.
        tap.m_digitModifiers = 0xdead;
        hk->qrArm();
        QVERIFY(tap.m_swallowDigits);
        QCOMPARE(quint64(tap.m_digitModifiers), expected);
    }

    void takenKeysAreNamedOnceAndTriedLessAndLessOften()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        hk->setQrPhrases({"一", "二", "三", "四", "五"});
        FakeEventTap& tap = m_p->eventTap();
        // A TapKey is a key code plus the modifier flags that must come with it.
        const TapKey super1{18, KeyFlag::Command}, esc{53, 0};
        const QString super1Taken = QStringLiteral("TAVI EscTap 按键 Super+1 已被其他程序占用,此键不吞");
        auto count = [this](const QString& line) { return int(m_p->systemLog().lines().count(line)); };

        // refuse reports to the controller which grabs the tap could not take.
        tap.refuse({super1, esc});
        QTRY_COMPARE(count(super1Taken), 1);
        QCOMPARE(count(QStringLiteral("TAVI EscTap 按键 Esc 已被其他程序占用,此键不吞")), 1);
        // A taken key is no reason to call the tap broken or to send anyone to the settings.
        QVERIFY(tap.isRunning());
        QVERIFY(!hk->escTapRetrying());
        QVERIFY(m_p->permissions().m_openedSettings.isEmpty());
        QVERIFY(m_p->systemLog().lines().filter(QStringLiteral("创建失败")).isEmpty());
        // A taken key arms the first per-key retry wait, separate from the tap's start retry.
        QCOMPARE(hk->escTapKeyRetryMs(), HotkeyController::kEscTapKeyRetryFirstMs);

        // The other digits still work.
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        // Digit 1 is taken, so the tap does not swallow it, while digit 5 is still swallowed and
        // typed.
        QVERIFY(!tap.keyDown(downWith(18, KeyFlag::Command)));
        QVERIFY(tap.press(downWith(23, KeyFlag::Command)));
        QTRY_COMPARE(calls.typedNow(), QStringList{"五"});
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));

        // Told again, and tried again after the first wait, which then doubles: still named once.
        tap.refuse({super1, esc});
        // After one retry the wait has doubled, and the taken key is still named only once.
        QTRY_COMPARE_WITH_TIMEOUT(tap.m_retryCalls, 1, HotkeyController::kEscTapKeyRetryFirstMs * 3);
        QCOMPARE(hk->escTapKeyRetryMs(), HotkeyController::kEscTapKeyRetryFirstMs * 2);
        QCOMPARE(count(super1Taken), 1);

        // Esc comes back; Super+1 is still waited for.
        tap.refuse({super1});
        // Refusing only Super+1 frees Esc, which is logged once. The doubled wait stays because a
        // key is still taken.
        QTRY_COMPARE(count(QStringLiteral("TAVI EscTap 按键 Esc 已可用,恢复吞键")), 1);
        QCOMPARE(hk->escTapKeyRetryMs(), HotkeyController::kEscTapKeyRetryFirstMs * 2);

        // Every key held: no more retries.
        tap.refuse({});
        // With nothing refused, the wait is 0, which means no retry is pending.
        QTRY_COMPARE(hk->escTapKeyRetryMs(), 0);
        QCOMPARE(count(QStringLiteral("TAVI EscTap 按键 Super+1 已可用,恢复吞键")), 1);

        // Taken again later: the waits start over, the name is not repeated.
        tap.refuse({super1});
        // A key taken again starts the waits from the first length, but its name was already
        // logged and is not logged again.
        QTRY_COMPARE(hk->escTapKeyRetryMs(), HotkeyController::kEscTapKeyRetryFirstMs);
        QCOMPARE(count(super1Taken), 1);
    }

    // The delay is 3000 ms doubled per attempt, so attempt 6 gives 3000 × 64 = 192000. Attempt 7
    // would give 384000, which is capped at 300000. A negative attempt is treated as the first.
    void takenKeyRetriesBackOff_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("ms");
        QTest::newRow("first") << 0 << 3000;
        QTest::newRow("second") << 1 << 6000;
        QTest::newRow("third") << 2 << 12000;
        QTest::newRow("seventh") << 6 << 192000;
        QTest::newRow("capped at five minutes") << 7 << 300000;
        QTest::newRow("stays capped") << 1000 << 300000;
        QTest::newRow("nonsense attempt") << -3 << 3000;
    }
    void takenKeyRetriesBackOff()
    {
        QFETCH(int, attempt);
        QFETCH(int, ms);
        QCOMPARE(HotkeyController::escTapKeyRetryDelayMs(attempt), ms);
    }

    // Names give the modifiers in the order Ctrl, Alt, Shift, Super, then the key. The Command
    // flag is named Super.
    void takenKeyNames_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("mods");
        QTest::addColumn<QString>("name");
        QTest::newRow("super 1") << 18 << quint64(KeyFlag::Command) << "Super+1";
        QTest::newRow("zero") << 29 << quint64(0) << "0";
        QTest::newRow("esc") << 53 << quint64(0) << "Esc";
        QTest::newRow("ctrl alt shift super esc")
            << 53 << quint64(KeyFlag::Control | KeyFlag::Option | KeyFlag::Shift | KeyFlag::Command) << "Ctrl+Alt+Shift+Super+Esc";
    }
    void takenKeyNames()
    {
        QFETCH(int, code);
        QFETCH(quint64, mods);
        QFETCH(QString, name);
        QCOMPARE(HotkeyController::tapKeyName(TapKey{code, mods}), name);
    }

    void phrasesRefreshFromTheService()
    {
        Calls calls;
        auto hk = makeController(calls);
        // host() hands back the controller's own Host, so a fetch set here is used by the next
        // refresh.
        hk->host().fetchPhrases = [] { return QStringList{"a", "b"}; };
        hk->qrRefreshPhrases();
        // The refresh may finish later, so the test polls.
        QTRY_COMPARE(hk->qrPhrases(), (QStringList{"a", "b"}));
    }

    // A fetch for the previous account that answers after the switch is not kept.
    void phrasesOfTheOldAccountDoNotOutliveIt()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->setQrPhrases({"old"});
        // The semaphore is shared, so the blocked fetch holds it alive until it is released, even
        // if the test has moved on.
        auto release = std::make_shared<QSemaphore>();
        hk->host().fetchPhrases = [release] {
            release->acquire();
            return QStringList{"old", "older"};
        };
        hk->qrRefreshPhrases();
        // Forgetting empties the list at once, while the old fetch is still blocked.
        hk->qrForgetPhrases();
        QVERIFY(hk->qrPhrases().isEmpty());
        hk->host().fetchPhrases = [] { return QStringList{"new"}; };
        hk->qrRefreshPhrases();
        QTRY_COMPARE(hk->qrPhrases(), QStringList{"new"});
        // The old fetch answers only now, after the new one. After the wait the list is still the
        // new one, so the late answer was dropped.
        release->release();
        QTest::qWait(200);
        QCOMPARE(hk->qrPhrases(), QStringList{"new"});
    }
};

QTEST_GUILESS_MAIN(HotkeyControllerTest)
#include "HotkeyControllerTest.moc"
