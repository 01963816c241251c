// The real X11 keyboard monitor and tap against a private X server: what other clients
// see of the keys we swallow, and what the monitor reports of fast modifier taps, of
// keys released under someone's grab, of our own synthetic keys, and of keys whose focus
// moves between our window and another application's.
#include "platform/linux/X11EventTap.h"
#include "platform/linux/X11KeyboardMonitor.h"
#include "platform/linux/XTestKeySynth.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "e2e/support/KeyWitness.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
// A busy machine (a build beside the tests) may take seconds to deliver an event.
constexpr int kWaitMs = 20000;
constexpr int kEsc = 9, kFive = 14, kA = 38, kShiftL = 50, kAltR = 108, kSuperR = 134, kControlL = 37, kF5 = 71;

void tap(Display* d, int keycode, bool press)
{
    XTestFakeKeyEvent(d, unsigned(keycode), press ? True : False, 0);
    XFlush(d);
}

QStringList threadNames()
{
    QStringList names;
    for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task.filePath() + QStringLiteral("/comm"));
        if (f.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(f.readAll()).trimmed();
    }
    return names;
}

struct Recorded {
    QMutex mutex;
    QList<KeyEvent> events;
    void add(const KeyEvent& e) { QMutexLocker l(&mutex); events << e; }
    QList<KeyEvent> all() { QMutexLocker l(&mutex); return events; }
    int size() { QMutexLocker l(&mutex); return int(events.size()); }
    // "F61:80000", "D0:0", "U53:0"...
    QStringList described()
    {
        QStringList out;
        for (const KeyEvent& e : all()) {
            const char t = e.type == KeyEvent::Type::FlagsChanged ? 'F' : e.type == KeyEvent::Type::KeyDown ? 'D' : 'U';
            out << QStringLiteral("%1%2:%3").arg(t).arg(e.keyCode).arg(e.flags, 0, 16);
        }
        return out;
    }
};

// One of our own windows, with a text field holding the focus inside it.
struct OurWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    OurWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        window.setGeometry(300, 300, 240, 80);
        window.show();
        field->setFocus();
    }
};

struct RefusedLists {
    QMutex mutex;
    QList<QList<TapKey>> lists;
    void add(const QList<TapKey>& l) { QMutexLocker lock(&mutex); lists << l; }
    QList<QList<TapKey>> all() { QMutexLocker lock(&mutex); return lists; }
};

bool isDown(const KeyEvent& e, int code) { return e.type == KeyEvent::Type::KeyDown && e.keyCode == code; }
bool isUp(const KeyEvent& e, int code) { return e.type == KeyEvent::Type::KeyUp && e.keyCode == code; }
} // namespace

class X11KeysTest : public QObject {
    Q_OBJECT
    Display* m_send = nullptr;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);
    }
    void cleanupTestCase()
    {
        if (m_send)
            XCloseDisplay(m_send);
    }

    void rightOptionIsAFlagsChange()
    {
        X11KeyboardMonitor monitor;
        Recorded got;
        QVERIFY(monitor.startGlobal([&got](const KeyEvent& e) { got.add(e); }));
        // Press and release with nothing in between: the flags must come from the events.
        tap(m_send, kAltR, true);
        tap(m_send, kAltR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 4, kWaitMs);
        const QList<KeyEvent> e = got.all();
        QCOMPARE(int(e[0].type), int(KeyEvent::Type::FlagsChanged));
        QCOMPARE(e[0].keyCode, 61);
        QVERIFY(e[0].flags & KeyFlag::Option);
        QCOMPARE(int(e[1].type), int(KeyEvent::Type::FlagsChanged));
        QCOMPARE(e[1].keyCode, 61);
        QVERIFY(!(e[1].flags & KeyFlag::Option));
        QCOMPARE(int(e[2].type), int(KeyEvent::Type::KeyDown));
        QCOMPARE(e[2].keyCode, 0);
        QCOMPARE(int(e[3].type), int(KeyEvent::Type::KeyUp));
        monitor.stopGlobal();
    }

    void escReachesOthersOnlyWhenNotSwallowed()
    {
        KeyWitness witness;
        X11EventTap tapper;
        Recorded swallowed;
        QVERIFY(tapper.start([&swallowed](const KeyEvent& e) { swallowed.add(e); }));
        QVERIFY(tapper.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(threadNames().contains(QStringLiteral("TaviEscTap")), kWaitMs);

        tapper.setSwallowEscape(true);
        QTRY_VERIFY_WITH_TIMEOUT(tapper.escapeGrabbed(), kWaitMs);
        for (int k : {kEsc, kA}) {
            tap(m_send, k, true);
            tap(m_send, k, false);
        }
        QCOMPARE(witness.pressesUntilSentinel(), QList<int>{kA});
        // The press, then the release that ends the grab it started.
        QTRY_COMPARE_WITH_TIMEOUT(swallowed.size(), 2, kWaitMs);
        QVERIFY(isDown(swallowed.all().at(0), 53));
        QVERIFY(isUp(swallowed.all().at(1), 53));

        tapper.setSwallowEscape(false);
        QTRY_VERIFY_WITH_TIMEOUT(!tapper.escapeGrabbed(), kWaitMs);
        for (int k : {kEsc, kA}) {
            tap(m_send, k, true);
            tap(m_send, k, false);
        }
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kEsc, kA}));
        QCOMPARE(swallowed.size(), 2);
    }

    void digitUnderRightCommandIsSwallowed()
    {
        KeyWitness witness;
        X11EventTap tapper;
        Recorded swallowed;
        QVERIFY(tapper.start([&swallowed](const KeyEvent& e) { swallowed.add(e); }));
        tapper.setSwallowDigits(true);
        QTRY_VERIFY_WITH_TIMEOUT(tapper.digitsGrabbed(), kWaitMs);
        tap(m_send, kSuperR, true);
        tap(m_send, kFive, true);
        tap(m_send, kFive, false);
        tap(m_send, kSuperR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kSuperR, kA}));
        QTRY_COMPARE_WITH_TIMEOUT(swallowed.size(), 2, kWaitMs);
        QVERIFY(isDown(swallowed.all().at(0), 23));
        QVERIFY(swallowed.all().at(0).flags & KeyFlag::Command);
        QVERIFY(isUp(swallowed.all().at(1), 23));
    }

    // Held long enough to repeat: the repeats stay with the tap and are not reported, and
    // the one release comes when the key really goes up, no longer holding the keyboard.
    void heldDigitReportsOnePressAndItsRelease()
    {
        KeyWitness witness;
        X11EventTap tapper;
        Recorded swallowed;
        QVERIFY(tapper.start([&swallowed](const KeyEvent& e) { swallowed.add(e); }));
        tapper.setSwallowDigits(true);
        QTRY_VERIFY_WITH_TIMEOUT(tapper.digitsGrabbed(), kWaitMs);
        tap(m_send, kSuperR, true);
        tap(m_send, kFive, true);
        QTRY_VERIFY_WITH_TIMEOUT(swallowed.size() == 1, kWaitMs);
        QTest::qWait(1200); // past the server's auto-repeat delay
        QCOMPARE(swallowed.size(), 1);
        tapper.setSwallowDigits(false); // as after a fired digit; the held key keeps its grab
        QTRY_VERIFY_WITH_TIMEOUT(!tapper.digitsGrabbed(), kWaitMs);
        tap(m_send, kFive, false);
        QTRY_COMPARE_WITH_TIMEOUT(swallowed.size(), 2, kWaitMs);
        QVERIFY(isUp(swallowed.all().at(1), 23));
        tap(m_send, kSuperR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kSuperR, kA}));
        QCOMPARE(swallowed.size(), 2);
    }

    void anotherClientsGrabCostsThatKeyOnly()
    {
        KeyWitness witness;
        Display* other = XOpenDisplay(nullptr);
        XGrabKey(other, kEsc, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);

        X11EventTap tapper;
        RefusedLists reports;
        tapper.setRefusedHandler([&reports](const QList<TapKey>& keys) { reports.add(keys); });
        Recorded swallowed;
        QVERIFY(tapper.start([&swallowed](const KeyEvent& e) { swallowed.add(e); }));
        // Known at once, before anyone asks for Esc.
        const QList<TapKey> plainEsc{TapKey{53, 0}};
        QTRY_COMPARE_WITH_TIMEOUT(tapper.refusedKeys(), plainEsc, kWaitMs);
        QCOMPARE(reports.all(), QList<QList<TapKey>>{plainEsc});

        // The rest still works: Esc with Shift and the digits are ours.
        tapper.setSwallowEscape(true);
        tapper.setSwallowDigits(true);
        QTRY_VERIFY_WITH_TIMEOUT(tapper.escapeGrabbed() && tapper.digitsGrabbed(), kWaitMs);
        QVERIFY(tapper.isRunning());
        tap(m_send, kShiftL, true);
        tap(m_send, kEsc, true);
        tap(m_send, kEsc, false);
        tap(m_send, kShiftL, false);
        tap(m_send, kSuperR, true);
        tap(m_send, kFive, true);
        tap(m_send, kFive, false);
        tap(m_send, kSuperR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kShiftL, kSuperR, kA}));
        QTRY_COMPARE_WITH_TIMEOUT(swallowed.size(), 4, kWaitMs);
        // Plain Esc belongs to the other client.
        tap(m_send, kEsc, true);
        tap(m_send, kEsc, false);
        QTRY_VERIFY_WITH_TIMEOUT(XPending(other) > 0, kWaitMs);
        QCOMPARE(swallowed.size(), 4);

        // Given back and tried again: all ours, and said so.
        XUngrabKey(other, kEsc, 0, DefaultRootWindow(other));
        XSync(other, False);
        tapper.retryRefused();
        QTRY_VERIFY_WITH_TIMEOUT(tapper.refusedKeys().isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(reports.all().size(), 2, kWaitMs);
        QVERIFY(reports.all().last().isEmpty());
        tap(m_send, kEsc, true);
        tap(m_send, kEsc, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), QList<int>{kA});

        // Taken while the tap runs: the next grab reports it and the tap keeps running.
        tapper.setSwallowEscape(false);
        QTRY_VERIFY_WITH_TIMEOUT(!tapper.escapeGrabbed(), kWaitMs);
        XGrabKey(other, kEsc, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        tapper.setSwallowEscape(true);
        QTRY_COMPARE_WITH_TIMEOUT(tapper.refusedKeys(), plainEsc, kWaitMs);
        QVERIFY(tapper.isRunning());
        XCloseDisplay(other);
    }
    // Under XInput 2.0 raw events stop while any client holds the keyboard, and the
    // release lost that way left the key "down": the next press was no change at all.
    void releasedWhileTheKeyboardIsGrabbed_data()
    {
        QTest::addColumn<QString>("grabber");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("another client's keyboard grab (an open menu)")
            << "other" << QStringList{"F61:80000", "F61:0", "F61:80000", "F61:0"};
        QTest::newRow("our own Esc grab, active while Esc is down")
            << "esc" << QStringList{"F61:80000", "D53:80000", "F61:0", "U53:0", "F61:80000", "F61:0"};
    }
    void releasedWhileTheKeyboardIsGrabbed()
    {
        QFETCH(QString, grabber);
        QFETCH(QStringList, expected);
        X11KeyboardMonitor monitor;
        Recorded got;
        QVERIFY(monitor.startGlobal([&got](const KeyEvent& e) { got.add(e); }));
        X11EventTap tapper;
        Display* other = XOpenDisplay(nullptr);
        QVERIFY(other);
        if (grabber == "esc") {
            QVERIFY(tapper.start({}));
            tapper.setSwallowEscape(true);
            QTRY_VERIFY_WITH_TIMEOUT(tapper.escapeGrabbed(), 20000);
        }
        tap(m_send, kAltR, true);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
        if (grabber == "other") {
            QCOMPARE(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
            XSync(other, False);
            tap(m_send, kAltR, false);
            XSync(m_send, False);
            XUngrabKeyboard(other, CurrentTime);
            XSync(other, False);
        } else {
            tap(m_send, kEsc, true);
            tap(m_send, kAltR, false);
            tap(m_send, kEsc, false);
        }
        tap(m_send, kAltR, true);
        tap(m_send, kAltR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QTRY_VERIFY_WITH_TIMEOUT(got.described().endsWith(QStringLiteral("U0:0")), 20000);
        QCOMPARE(got.described().join(QLatin1Char(' ')), (expected + QStringList({"D0:0", "U0:0"})).join(QLatin1Char(' ')));
        XCloseDisplay(other);
    }

    // The paste chord we post comes back as raw events from the XTest device, as do the
    // keys another process sends through XTest: only the latter are the user's.
    void ownSyntheticKeysAreNotReported_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("our paste chord") << "synth" << QStringList{};
        QTest::newRow("our Return") << "return" << QStringList{};
        QTest::newRow("our terminal chord, with Shift") << "terminal" << QStringList{};
        QTest::newRow("another process (xdotool)") << "xdotool" << QStringList{"F59:40000", "F59:0"};
        QTest::newRow("this test's own XTest connection") << "test" << QStringList{"F59:40000", "F59:0"};
        QTest::newRow("the user's Control right after our chord")
            << "synth+test" << QStringList{"F59:40000", "F59:0"};
    }
    void ownSyntheticKeysAreNotReported()
    {
        QFETCH(QString, sender);
        QFETCH(QStringList, expected);
        KeyWitness witness; // the chord goes to another application
        X11KeyboardMonitor monitor;
        Recorded got;
        QVERIFY(monitor.startGlobal([&got](const KeyEvent& e) { got.add(e); }));
        XTestKeySynth synth;
        QVERIFY(synth.available());
        if (sender.startsWith("synth")) {
            QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control));
            QVERIFY(synth.post(KeyCode::V, false, KeyFlag::Control));
        } else if (sender == "terminal") {
            QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control | KeyFlag::Shift));
            QVERIFY(synth.post(KeyCode::V, false, KeyFlag::Control | KeyFlag::Shift));
        } else if (sender == "return") {
            QVERIFY(synth.post(KeyCode::Return, true, 0));
            QVERIFY(synth.post(KeyCode::Return, false, 0));
        } else if (sender == "xdotool") {
            QProcess xdotool;
            xdotool.start("xdotool", {"keydown", "Control_L", "keyup", "Control_L"});
            QVERIFY(xdotool.waitForFinished(20000));
            QCOMPARE(xdotool.exitCode(), 0);
        }
        if (sender.endsWith("test")) {
            // Two connections' requests may reach the server in either order; a person's
            // press comes a moment after the chord, never inside it.
            if (sender.startsWith("synth"))
                QTest::qWait(200);
            tap(m_send, kControlL, true);
            tap(m_send, kControlL, false);
        }
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QTRY_VERIFY_WITH_TIMEOUT(got.described().endsWith(QStringLiteral("U0:0")), 20000);
        QCOMPARE(got.described().join(QLatin1Char(' ')), (expected + QStringList({"D0:0", "U0:0"})).join(QLatin1Char(' ')));
        // The chord did reach the other application.
        if (sender.startsWith("synth"))
            QVERIFY(witness.pressesUntilSentinel().contains(55));
    }

    // One press, one release, whatever the focus does between them; and one report per
    // key event in our window, though Qt hands it to the window and to the text field.
    void focusMovesBetweenPressAndRelease_data()
    {
        QTest::addColumn<int>("keycode");
        QTest::addColumn<bool>("pressInOurs");
        QTest::addColumn<bool>("releaseInOurs");
        // False: the press follows a move of the focus away from our window at once, before
        // Qt has heard of it (it waits a while for the focus to come back).
        QTest::addColumn<bool>("qtKnowsFirst");
        QTest::addColumn<QStringList>("expected");
        const QStringList f5{"D96:0", "U96:0"};
        const QStringList altR{"F61:80000", "F61:0"};
        QTest::newRow("F5 in our window") << kF5 << true << true << true << f5;
        QTest::newRow("right Alt in our window") << kAltR << true << true << true << altR;
        QTest::newRow("F5 into our window") << kF5 << false << true << true << f5;
        QTest::newRow("right Alt into our window") << kAltR << false << true << true << altR;
        QTest::newRow("F5 out of our window") << kF5 << true << false << true << f5;
        QTest::newRow("right Alt out of our window") << kAltR << true << false << true << altR;
        QTest::newRow("F5 elsewhere") << kF5 << false << false << true << f5;
        QTest::newRow("right Alt just after the focus left us") << kAltR << false << false << false << altR;
    }
    void focusMovesBetweenPressAndRelease()
    {
        QFETCH(int, keycode);
        QFETCH(bool, pressInOurs);
        QFETCH(bool, releaseInOurs);
        QFETCH(bool, qtKnowsFirst);
        QFETCH(QStringList, expected);
        KeyWitness witness;
        OurWindow ours;
        QVERIFY(QTest::qWaitForWindowExposed(&ours.window));
        X11KeyboardMonitor monitor;
        Recorded got;
        // The server's auto-repeat may start while the focus moves; repeats are not the point.
        auto record = [&got](const KeyEvent& e) { if (!e.isRepeat) got.add(e); };
        QVERIFY(monitor.startGlobal(record));
        QVERIFY(monitor.startLocal(record));
        const Window ourWindow = Window(ours.window.winId());
        auto focus = [&](bool inOurs) {
            XSetInputFocus(m_send, inOurs ? ourWindow : witness.w, RevertToParent, CurrentTime);
            XSync(m_send, False);
            if (inOurs)
                QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == ours.window.windowHandle(), 20000);
            else
                QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == nullptr, 20000);
        };
        if (qtKnowsFirst) {
            focus(pressInOurs);
        } else {
            focus(true);
            XSetInputFocus(m_send, pressInOurs ? ourWindow : witness.w, RevertToParent, CurrentTime);
            XSync(m_send, False);
        }
        tap(m_send, keycode, true);
        // The press has reached whoever reports it before the focus moves.
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 1, 20000);
        focus(releaseInOurs);
        tap(m_send, keycode, false);
        // Both sources have passed the release once the stream reports a key typed
        // elsewhere after it, and our window has handed the focus on.
        focus(false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QTRY_VERIFY_WITH_TIMEOUT(got.described().endsWith(QStringLiteral("U0:0")), 20000);
        QCOMPARE(got.described().join(QLatin1Char(' ')), (expected + QStringList({"D0:0", "U0:0"})).join(QLatin1Char(' ')));
    }

    // Our chord typed into our own window: neither source reports it; the user's own
    // Control right after it, in the same window, is theirs.
    void ownChordTypedIntoOurWindow()
    {
        OurWindow ours;
        QVERIFY(QTest::qWaitForWindowExposed(&ours.window));
        XSetInputFocus(m_send, Window(ours.window.winId()), RevertToParent, CurrentTime);
        XSync(m_send, False);
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == ours.window.windowHandle(), 20000);
        X11KeyboardMonitor monitor;
        Recorded got;
        auto record = [&got](const KeyEvent& e) { got.add(e); };
        QVERIFY(monitor.startGlobal(record));
        QVERIFY(monitor.startLocal(record));
        XTestKeySynth synth;
        QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control));
        QVERIFY(synth.post(KeyCode::V, false, KeyFlag::Control));
        // Two connections' requests may reach the server in either order; a person's
        // press comes a moment after the chord, never inside it.
        QTest::qWait(200);
        tap(m_send, kControlL, true);
        tap(m_send, kControlL, false);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), 2, 20000);
        KeyWitness elsewhere; // takes the focus; the stream reports its sentinel
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::focusWindow() == nullptr, 20000);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QTRY_VERIFY_WITH_TIMEOUT(got.described().endsWith(QStringLiteral("U0:0")), 20000);
        QCOMPARE(got.described(), (QStringList{"F59:40000", "F59:0", "D0:0", "U0:0"}));
    }
};

QTEST_MAIN(X11KeysTest)
#include "X11KeysTest.moc"
