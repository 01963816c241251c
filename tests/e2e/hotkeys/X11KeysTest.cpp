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
constexpr int kEsc = 9, kFive = 14, kA = 38, kAltR = 108, kSuperR = 134;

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
        QTRY_COMPARE(swallowed.size(), 1);
        QCOMPARE(swallowed.all().first().keyCode, 53);

        tapper.setSwallowEscape(false);
        QTRY_VERIFY(!tapper.escapeGrabbed());
        for (int k : {kEsc, kA}) {
            tap(m_send, k, true);
            tap(m_send, k, false);
        }
        QCOMPARE(witness.pressesUntilSentinel(), (QList<int>{kEsc, kA}));
        QCOMPARE(swallowed.size(), 1);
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
        QTRY_COMPARE(swallowed.size(), 1);
        QCOMPARE(swallowed.all().first().keyCode, 23);
        QVERIFY(swallowed.all().first().flags & KeyFlag::Command);
    }

    void anotherClientsGrabStopsTheTap()
    {
        Display* other = XOpenDisplay(nullptr);
        XGrabKey(other, kEsc, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);

        X11EventTap tapper;
        QVERIFY(!tapper.start({}));
        QVERIFY(!tapper.isRunning());

        XUngrabKey(other, kEsc, 0, DefaultRootWindow(other));
        XSync(other, False);
        QVERIFY(tapper.start({}));

        // Taken while the tap runs: the next grab fails and the tap reports it stopped.
        XGrabKey(other, kEsc, 0, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        tapper.setSwallowEscape(true);
        QTRY_VERIFY(!tapper.isRunning());
        QVERIFY(!tapper.escapeGrabbed());
        XCloseDisplay(other);
        // Re-armed once the key is free again.
        QVERIFY(tapper.start({}));
        QTRY_VERIFY(tapper.escapeGrabbed());
    }
};

QTEST_GUILESS_MAIN(X11KeysTest)
#include "X11KeysTest.moc"
