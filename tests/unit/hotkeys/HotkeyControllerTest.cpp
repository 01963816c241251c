#include "app/HotkeyController.h"
#include "core/Log.h"
#include "platform/fake/FakeEventTap.h"
#include "platform/fake/FakeKeyboardMonitor.h"
#include "platform/fake/FakePermissions.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSystemLog.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(KeyEvent)

namespace {
KeyEvent flags(int code, quint64 f) { return {KeyEvent::Type::FlagsChanged, code, f, false}; }
KeyEvent down(int code, bool repeat = false) { return {KeyEvent::Type::KeyDown, code, 0, repeat}; }
KeyEvent up(int code) { return {KeyEvent::Type::KeyUp, code, 0, false}; }

// What the controller asked of the rest of the application, in order.
struct Calls {
    int state = 0;
    QStringList log;
    QMutex typedMutex;
    QStringList typed;
    QStringList typedNow() { QMutexLocker l(&typedMutex); return typed; }
};

std::unique_ptr<HotkeyController> makeController(Calls& c)
{
    HotkeyController::Host h;
    h.state = [&c] { return c.state; };
    h.startRecording = [&c] { c.log << "start"; c.state = 1; };
    h.stopAndProcess = [&c](bool autoEnded) { c.log << (autoEnded ? "stop(auto)" : "stop"); c.state = 2; };
    h.reviewGestureDown = [&c] { c.log << "review"; };
    h.hotkeyUp = [&c] { c.log << "up"; };
    h.onEscape = [&c] { c.log << "esc"; c.state = 0; };
    h.showHud = [&c](const QStringList& p) { c.log << "hud:" + p.join('|'); };
    h.hideHud = [&c] { c.log << "hide"; };
    h.typePhrase = [&c](const QString& p) { QMutexLocker l(&c.typedMutex); c.typed << p; };
    return std::make_unique<HotkeyController>(std::move(h));
}
} // namespace

class HotkeyControllerTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakePlatform* m_p = nullptr;

private slots:
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    void init() { m_p = &FakePlatform::installFresh(); }
    // Log lines are written behind our back through the platform that init() replaces.
    void cleanup() { Log::flush(); }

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
        QTest::newRow("ordinary hotkey ignores flag changes")
            << 0 << QVariant(qint64(61)) << false << QList<KeyEvent>{flags(61, opt)} << QStringList{};
        QTest::newRow("hotkey setting holding a string reads as right option")
            << 0 << QVariant(QStringLiteral("F5")) << true << QList<KeyEvent>{flags(61, opt)} << QStringList{"start"};
        QTest::newRow("modifier outside the table is tested with option")
            << 0 << QVariant(qint64(63)) << true << QList<KeyEvent>{flags(63, KeyFlag::Command), flags(63, opt)} << QStringList{"up", "start"};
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
        if (hotKey.isValid())
            d.setValue("hotKey", hotKey);
        d.setValue("hotIsModifier", hotIsModifier);
        Calls calls;
        calls.state = state;
        auto hk = makeController(calls);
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

        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        QVERIFY(hk->qrArmed());
        QVERIFY(tap.m_swallowDigits);
        QVERIFY(calls.log.isEmpty()); // the list waits a moment before it shows
        QTRY_COMPARE(calls.log, QStringList{"hud:" + phrases.join('|')});

        QVERIFY(!tap.press(down(24)));  // "=" has no slot and passes through
        QVERIFY(tap.press(down(23)));   // "5"
        QTRY_COMPARE(calls.typedNow(), QStringList{"五"});
        QVERIFY(!hk->qrArmed());
        QCOMPARE(calls.log.last(), QStringLiteral("hide"));
        QVERIFY(!tap.m_swallowDigits);
        // The arming key's release after a fired digit changes nothing more.
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));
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
        QVERIFY(hk->qrFireFromTap(25));
        QVERIFY(!hk->qrArmed());
        QVERIFY(!hk->qrFireFromTap(18)); // not armed any more

        // Released before the delay: the list never shows.
        calls.log.clear();
        m_p->keyboardMonitor().emitGlobal(flags(54, KeyFlag::Command));
        m_p->keyboardMonitor().emitGlobal(flags(54, 0));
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
        QVERIFY(!tap.press(down(53)));
        m_p->keyboardMonitor().emitGlobal(flags(61, KeyFlag::Option)); // start: recording
        QVERIFY(tap.m_swallowEscape);
        QVERIFY(tap.press(down(53)));
        QTRY_COMPARE(calls.log, (QStringList{"start", "esc"}));
        // The state went back to idle behind the controller's back; the next loop turn catches up.
        QTRY_VERIFY(!tap.m_swallowEscape);
    }

    void tapRetriesUntilItStarts()
    {
        FakeEventTap& tap = m_p->eventTap();
        tap.m_failStart = true;
        m_p->permissions().m_inputMonitoring = false;
        Calls calls;
        auto hk = makeController(calls);
        hk->setupMonitor();
        QCOMPARE(tap.m_startCalls, 1);
        QVERIFY(hk->escTapRetrying());
        QCOMPARE(m_p->permissions().m_openedSettings, QList<Permissions::Area>{Permissions::Area::InputMonitoring});
        const QStringList lines = m_p->systemLog().lines();
        QVERIFY(lines.contains(QStringLiteral("TAVI EscTap 创建失败(缺「输入监控」授权);已请求授权,3秒后自动重试")));
        QVERIFY(lines.filter(QRegularExpression("^TAVI EscTap 前置权限自检: 辅助功能\\(AX\\)=true 输入监控\\(IOHID\\)=1 bundlePath=/")).size() == 1);

        // A second failure keeps the one retry and opens nothing more.
        hk->setupEscTap();
        QCOMPARE(tap.m_startCalls, 2);
        QCOMPARE(m_p->permissions().m_openedSettings.size(), 1);
        QVERIFY(m_p->permissions().m_inputMonitoringRequests >= 2);

        tap.m_failStart = false;
        QTRY_VERIFY_WITH_TIMEOUT(tap.isRunning(), HotkeyController::kEscTapRetryMs * 2);
        QVERIFY(!hk->escTapRetrying());
        QVERIFY(m_p->systemLog().lines().contains(QStringLiteral("TAVI EscTap 就绪(专用线程):活动会话吞 Esc;主线程卡也不冻结全系统键盘")));
        const int calls3 = tap.m_startCalls;
        hk->setupEscTap(); // running: nothing to create
        QCOMPARE(tap.m_startCalls, calls3);

        // A tap that stops later (another client took the key) is started again.
        tap.stop();
        m_p->keyboardMonitor().emitGlobal(down(0));
        QVERIFY(tap.isRunning());
        QCOMPARE(tap.m_startCalls, calls3 + 1);
    }

    void phrasesRefreshFromTheService()
    {
        Calls calls;
        auto hk = makeController(calls);
        hk->host().fetchPhrases = [] { return QStringList{"a", "b"}; };
        hk->qrRefreshPhrases();
        QTRY_COMPARE(hk->qrPhrases(), (QStringList{"a", "b"}));
    }
};

QTEST_GUILESS_MAIN(HotkeyControllerTest)
#include "HotkeyControllerTest.moc"
