// The real X11 keyboard monitor and tap against a private X server: what other clients
// see of the keys we swallow, and what the monitor reports of fast modifier taps.
#include "platform/linux/X11EventTap.h"
#include "platform/linux/X11KeyboardMonitor.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QTest>

#include "e2e/support/KeyWitness.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
constexpr int kEsc = 9, kFive = 14, kA = 38, kShiftL = 50, kAltR = 108, kSuperR = 134;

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
        QTRY_COMPARE(got.size(), 4);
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
        QTRY_VERIFY(threadNames().contains(QStringLiteral("TaviEscTap")));

        tapper.setSwallowEscape(true);
        QTRY_VERIFY(tapper.escapeGrabbed());
        for (int k : {kEsc, kA}) {
            tap(m_send, k, true);
            tap(m_send, k, false);
        }
        QCOMPARE(witness.pressesUntilSentinel(), QList<int>{kA});
        // The press, then the release that ends the grab it started.
        QTRY_COMPARE(swallowed.size(), 2);
        QVERIFY(isDown(swallowed.all().at(0), 53));
        QVERIFY(isUp(swallowed.all().at(1), 53));

        tapper.setSwallowEscape(false);
        QTRY_VERIFY(!tapper.escapeGrabbed());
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
        QTRY_VERIFY(tapper.digitsGrabbed());
        tap(m_send, kSuperR, true);
        tap(m_send, kFive, true);
        tap(m_send, kFive, false);
        tap(m_send, kSuperR, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kSuperR, kA}));
        QTRY_COMPARE(swallowed.size(), 2);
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
        QTRY_VERIFY(tapper.digitsGrabbed());
        tap(m_send, kSuperR, true);
        tap(m_send, kFive, true);
        QTRY_VERIFY(swallowed.size() == 1);
        QTest::qWait(1200); // past the server's auto-repeat delay
        QCOMPARE(swallowed.size(), 1);
        tapper.setSwallowDigits(false); // as after a fired digit; the held key keeps its grab
        QTRY_VERIFY(!tapper.digitsGrabbed());
        tap(m_send, kFive, false);
        QTRY_COMPARE(swallowed.size(), 2);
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
        QTRY_COMPARE(tapper.refusedKeys(), plainEsc);
        QCOMPARE(reports.all(), QList<QList<TapKey>>{plainEsc});

        // The rest still works: Esc with Shift and the digits are ours.
        tapper.setSwallowEscape(true);
        tapper.setSwallowDigits(true);
        QTRY_VERIFY(tapper.escapeGrabbed() && tapper.digitsGrabbed());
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
        QTRY_COMPARE(swallowed.size(), 4);
        // Plain Esc belongs to the other client.
        tap(m_send, kEsc, true);
        tap(m_send, kEsc, false);
        QTRY_VERIFY(XPending(other) > 0);
        QCOMPARE(swallowed.size(), 4);

        // Given back and tried again: all ours, and said so.
        XUngrabKey(other, kEsc, 0, DefaultRootWindow(other));
        XSync(other, False);
        tapper.retryRefused();
        QTRY_VERIFY(tapper.refusedKeys().isEmpty());
        QTRY_COMPARE(reports.all().size(), 2);
        QVERIFY(reports.all().last().isEmpty());
        tap(m_send, kEsc, true);
        tap(m_send, kEsc, false);
        tap(m_send, kA, true);
        tap(m_send, kA, false);
        QCOMPARE(witness.pressesUntilSentinel(), QList<int>{kA});

        // Taken while the tap runs: the next grab reports it and the tap keeps running.
        tapper.setSwallowEscape(false);
        QTRY_VERIFY(!tapper.escapeGrabbed());
        XGrabKey(other, kEsc, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        tapper.setSwallowEscape(true);
        QTRY_COMPARE(tapper.refusedKeys(), plainEsc);
        QVERIFY(tapper.isRunning());
        XCloseDisplay(other);
    }
};

QTEST_GUILESS_MAIN(X11KeysTest)
#include "X11KeysTest.moc"
