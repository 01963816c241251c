// Recorded evdev keyboard streams through the decoder and the monitor into the hotkey
// logic: what a GNOME Wayland user's right Alt does.
#include "app/HotkeyController.h"
#include "core/Log.h"
#include "fixtures/evdev/EvdevRecording.h"
#include "platform/PlatformNote.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/EvdevKeyDecoder.h"
#include "platform/linux/EvdevKeyboardMonitor.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// What the controller saw and did: state is returned through Host.state, and log gets one entry
// per host callback in call order. start sets state to 1, stop to 2 and esc back to 0, so a later
// press sees the state its predecessor left.
struct Calls {
    int state = 0;
    QStringList log;
};

// Every callback captures c by reference, so the Calls must outlive the controller. In
// recordedStreams calls is declared before controller, so it is destroyed after it.
std::unique_ptr<HotkeyController> makeController(Calls& c)
{
    HotkeyController::Host h;
    h.state = [&c] { return c.state; };
    h.startRecording = [&c] { c.log << "start"; c.state = 1; };
    h.stopAndProcess = [&c](bool) { c.log << "stop"; c.state = 2; };
    h.reviewGestureDown = [&c] { c.log << "review"; };
    h.hotkeyUp = [&c] { c.log << "up"; };
    h.onEscape = [&c] { c.log << "esc"; c.state = 0; };
    return std::make_unique<HotkeyController>(std::move(h));
}

// What the test does with the decoder after the whole stream is fed: nothing, a resync with no
// keys down, a resync with right Alt down, or forgetting the device.
enum class After { Nothing, ResyncNoneDown, ResyncRightAltDown, DeviceGone };
} // namespace
// Needed so a QTest data column can hold After values.
Q_DECLARE_METATYPE(After)

class EvdevGesturesTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    // The temporary directory lives as long as the test object, so everything written under
    // TAVI_HOME stays inside it.
    void initTestCase() { qputenv("TAVI_HOME", m_home.path().toUtf8()); }
    // A new fake platform for every test function, so settings written by one do not reach the
    // next.
    void init() { FakePlatform::installFresh(); }
    // Flushes the log before the next init() swaps the platform out.
    void cleanup() { Log::flush(); }

    // In the scripts, RA is right Alt, RC right Ctrl and LA left Alt. A trailing + presses, -
    // releases and * repeats, and SYN closes a report. expected is the Calls log in order.
    void recordedStreams_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<After>("after");
        QTest::addColumn<QStringList>("expected");
        const After none = After::Nothing;
        QTest::newRow("tap") << "RA+ SYN RA- SYN" << none << QStringList{"start", "up"};
        QTest::newRow("scan codes before each key") << "MSC RA+ SYN MSC RA- SYN" << none << QStringList{"start", "up"};
        QTest::newRow("hold repeats once pressed") << "RA+ SYN RA* SYN RA* SYN RA* SYN RA- SYN" << none << QStringList{"start", "up"};
        // The second press finds state 1, which the first start left, so it stops. Each release
        // still reports up.
        QTest::newRow("second tap stops") << "RA+ SYN RA- SYN RA+ SYN RA- SYN" << none << QStringList{"start", "up", "stop", "up"};
        QTest::newRow("with Ctrl held") << "RC+ SYN RA+ SYN RA- SYN RC- SYN" << none << QStringList{"start", "up"};
        QTest::newRow("left Alt is not the hotkey") << "LA+ SYN LA* SYN LA- SYN" << none << QStringList{};
        QTest::newRow("letters and keys without a name") << "A+ SYN A- SYN PRINT+ SYN PRINT- SYN MUTE+ SYN MUTE- SYN" << none << QStringList{};
        // ESC* is an autorepeat and must not fire esc a second time.
        QTest::newRow("Esc seen, once per press") << "RA+ SYN RA- SYN ESC+ SYN ESC* SYN ESC- SYN" << none << QStringList{"start", "up", "esc"};
        // The first release has no press before it and must produce nothing.
        QTest::newRow("release held since before we looked") << "RA- SYN RA+ SYN RA- SYN" << none << QStringList{"start", "up"};
        QTest::newRow("press twice without release") << "RA+ SYN RA+ SYN RA- SYN" << none << QStringList{"start", "up"};
        // The DROP leaves the decoder needing a resync. Resyncing with nothing down must leave
        // Option clear, which the flags check at the end requires.
        QTest::newRow("release lost in a drop") << "RA+ SYN DROP RA- SYN" << After::ResyncNoneDown << QStringList{"start", "up"};
        // Resyncing with right Alt still down yields no up, and the Option flag stays set after
        // the pass.
        QTest::newRow("drop while still held") << "RA+ SYN DROP RA- RA+ SYN" << After::ResyncRightAltDown << QStringList{"start"};
        QTest::newRow("press lost in a drop") << "DROP RA+ SYN" << After::ResyncRightAltDown << QStringList{"start"};
        // Forgetting a device that holds right Alt must release it, and that release is the up.
        QTest::newRow("keyboard gone while held") << "RA+ SYN RA* SYN" << After::DeviceGone << QStringList{"start", "up"};
        // The key is already up, so forgetting the device adds nothing.
        QTest::newRow("keyboard gone after release") << "RA+ SYN RA- SYN" << After::DeviceGone << QStringList{"start", "up"};
    }

    // Each stream in pieces of every size a read may return, down to single bytes.
    void recordedStreams()
    {
        QFETCH(QString, script);
        QFETCH(After, after);
        QFETCH(QStringList, expected);
        // fromScript returns an empty array when a token is unknown, which the next check turns
        // into a clear failure.
        const QByteArray bytes = EvdevRecording::fromScript(script);
        QVERIFY2(!bytes.isEmpty(), "the script names a key the recording does not know");
        // Pieces of 1 and 7 bytes, and 40, which is not a whole number of events, split events
        // across feed calls. The decoder must keep the partial bytes between calls and still
        // produce the same log as one piece of a full event or the whole stream.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(sizeof(input_event)), qsizetype(40), bytes.size()}) {
            // Each piece size starts from a fresh platform, controller and decoder, so no state
            // carries from one pass to the next.
            FakePlatform::installFresh();
            Calls calls;
            auto controller = makeController(calls);
            EvdevKeyDecoder decoder;
            auto deliver = [&](const QList<KeyEvent>& events) { for (const KeyEvent& e : events) controller->onEvent(e); };
            for (qsizetype at = 0; at < bytes.size(); at += piece)
                deliver(decoder.feed(7, bytes.mid(at, piece)));
            switch (after) {
            // A stream without a DROP must never leave the decoder waiting for a resync.
            case After::Nothing: QVERIFY(!decoder.needsResync(7)); break;
            case After::ResyncNoneDown:
                QVERIFY(decoder.needsResync(7));
                deliver(decoder.resync(7, {}));
                break;
            case After::ResyncRightAltDown: {
                QVERIFY(decoder.needsResync(7));
                EvdevKeyDecoder::KeyState down;
                down.set(KEY_RIGHTALT);
                deliver(decoder.resync(7, down));
                break;
            }
            case After::DeviceGone: deliver(decoder.forget(7)); break;
            }
            QCOMPARE(calls.log, expected);
            // flags() is the decoder's combined flags. Option stays set only when the resync
            // reported right Alt down. The quint64(0) + makes both sides the same type for
            // QCOMPARE.
            QCOMPARE(decoder.flags() & KeyFlag::Option, quint64(0) + ((after == After::ResyncRightAltDown) ? KeyFlag::Option : 0));
        }
    }

    // Right Alt on one keyboard, right Ctrl held on another: flags are the desk's, and a
    // keyboard that goes away takes only its own keys with it.
    void twoKeyboards()
    {
        EvdevKeyDecoder decoder;
        // Right Ctrl is pressed on device 1 and right Alt on device 2. Each press yields one
        // event.
        QList<KeyEvent> e = decoder.feed(1, EvdevRecording::fromScript("RC+ SYN"));
        e += decoder.feed(2, EvdevRecording::fromScript("RA+ SYN"));
        QCOMPARE(e.size(), 2);
        // The second event carries both modifiers, because flags combine over every device.
        QCOMPARE(e.last().flags, KeyFlag::Control | KeyFlag::Option);
        // Forgetting device 1 releases only its right Ctrl, and the Option from device 2 stays in
        // the flags of that release.
        e = decoder.forget(1);
        QCOMPARE(e.size(), 1);
        QCOMPARE(e.first().keyCode, KeyCode::RightControl);
        QCOMPARE(e.first().flags, KeyFlag::Option);
        e = decoder.feed(2, EvdevRecording::fromScript("RA- SYN"));
        QCOMPARE(e.size(), 1);
        // Once device 2 lets go too, nothing is held anywhere and the flags are zero.
        QCOMPARE(e.first().flags, quint64(0));
    }

    // The monitor reading a recorded stream from a pipe in the device folder: events in
    // order, and a device that goes away mid-hold ends the hold and reports the loss.
    void monitorReadsAndLosesDevice()
    {
        QTemporaryDir dir;
        // The name event3 is what the note check at the end looks for.
        const QByteArray fifo = QFile::encodeName(dir.path() + "/event3");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // Read-write so opening never waits for the other end.
        const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        QStringList notes;
        PlatformNote::setSink([&notes](const QString& line) { notes << line; });
        Calls calls;
        auto controller = makeController(calls);
        // The monitor finds the pipe in the device folder, which is why deviceCount is 1 before
        // anything is written.
        EvdevKeyboardMonitor monitor({dir.path(), false});
        QString lost;
        // An empty reason is stored as "?" so that the wait below still ends when the reason is
        // empty.
        monitor.setLostHandler([&lost](const QString& why) { lost = why.isEmpty() ? QStringLiteral("?") : why; });
        QVERIFY(monitor.startGlobal([&](const KeyEvent& e) { controller->onEvent(e); }));
        QCOMPARE(monitor.deviceCount(), 1);
        const QByteArray press = EvdevRecording::fromScript("MSC RA+ SYN RA* SYN");
        QCOMPARE(::write(writer, press.constData(), size_t(press.size())), ssize_t(press.size()));
        // The monitor reads as the event loop turns, so the test polls instead of comparing at
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(calls.log, QStringList{"start"}, 10000);
        ::close(writer);
        // With its only writer closed, the pipe gives the reader end of file, and this test
        // expects that to count as losing the device.
        QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);
        // Losing the device while right Alt was held must end the hold, which is the up.
        QCOMPARE(calls.log, (QStringList{"start", "up"}));
        QCOMPARE(monitor.deviceCount(), 0);
        // On failure the message prints every note collected.
        QVERIFY2(notes.join('\n').contains("event3"), qPrintable(notes.join('\n')));
        // The sink's lambda captures the local notes, so it is cleared before notes goes out of
        // scope.
        PlatformNote::setSink(nullptr);
    }

    // The hotkey logic sets its monitor up again from inside a key's handling (a new
    // hotkey chosen): the monitor stops while one of its reads is under way.
    void stoppedFromItsOwnHandler()
    {
        QTemporaryDir dir;
        const QByteArray fifo = QFile::encodeName(dir.path() + "/event0");
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        EvdevKeyboardMonitor monitor({dir.path(), false});
        int seen = 0;
        // The handler stops the monitor on its first event, while that read is still being
        // handled. Four key events are written, but the check only waits for the first.
        QVERIFY(monitor.startGlobal([&](const KeyEvent&) {
            ++seen;
            monitor.stopGlobal();
        }));
        const QByteArray keys = EvdevRecording::fromScript("RA+ SYN RA- SYN RA+ SYN RA- SYN");
        QCOMPARE(::write(writer, keys.constData(), size_t(keys.size())), ssize_t(keys.size()));
        QTRY_COMPARE_WITH_TIMEOUT(seen, 1, 10000);
        // Stopping released the device even though the stop came from inside the monitor's own
        // read.
        QCOMPARE(monitor.deviceCount(), 0);
        // Started again, it reads on; nothing held from before.
        QList<KeyEvent> events;
        QVERIFY(monitor.startGlobal([&](const KeyEvent& e) { events << e; }));
        // The stream starts with a release that is not held in the new run. Only its last press
        // must show as Option.
        const QByteArray more = EvdevRecording::fromScript("RA- SYN RA+ SYN");
        QCOMPARE(::write(writer, more.constData(), size_t(more.size())), ssize_t(more.size()));
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 10000);
        QCOMPARE(events.last().flags & KeyFlag::Option, KeyFlag::Option);
        ::close(writer);
    }

    void noKeyboardsIsNotAStart()
    {
        QTemporaryDir dir;
        // An empty folder yields NoKeyboards, and so does a folder that does not exist, as the
        // next check shows.
        QCOMPARE(EvdevKeyboardMonitor::probe({dir.path(), true}), EvdevKeyboardMonitor::Access::NoKeyboards);
        EvdevKeyboardMonitor monitor({dir.path(), true});
        // With no keyboards, startGlobal reports failure instead of starting with nothing to read.
        QVERIFY(!monitor.startGlobal([](const KeyEvent&) {}));
        // A missing folder (no /dev/input at all, as in containers) is the same answer.
        QCOMPARE(EvdevKeyboardMonitor::probe({dir.path() + "/nothing", true}), EvdevKeyboardMonitor::Access::NoKeyboards);
        // The explanation must name the command that adds the user to the input group.
        QVERIFY(EvdevKeyboardMonitor::inputGroupExplanation().contains("usermod -aG input"));
    }

    // Off unless the user asked; the input group explained once, not at every start.
    void optInAndOneExplanation()
    {
        FakePlatform& p = FakePlatform::installFresh();
        // The opt-in reads false until kOptInKey is set in the defaults.
        QVERIFY(!EvdevKeyboardMonitor::optedIn(p.defaults()));
        p.defaults().setValue(EvdevKeyboardMonitor::kOptInKey, true);
        QVERIFY(EvdevKeyboardMonitor::optedIn(p.defaults()));
        // The first turn is granted and the second refused. The turn is kept in the same defaults,
        // so it lasts as long as they do.
        QVERIFY(EvdevKeyboardMonitor::takeExplanationTurn(p.defaults()));
        QVERIFY(!EvdevKeyboardMonitor::takeExplanationTurn(p.defaults()));
    }
};

QTEST_MAIN(EvdevGesturesTest)
#include "EvdevGesturesTest.moc"
