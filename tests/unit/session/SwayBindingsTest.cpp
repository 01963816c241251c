/*
 * Tests the helpers behind sway key monitoring with no socket involved. SwayIpc::parseBinding
 * pulls a key code and press state out of a binding event's JSON. SwayKeyboardMonitor::toEvent
 * turns a sequence of those into key events while tracking held keys and modifier flags.
 * bindCommands, unbindCommands and frame build what is written to sway.
 */
#include "platform/linux/SwayIpc.h"
#include "platform/linux/SwayKeyboardMonitor.h"

#include <QtTest>

using Bindings = QList<QPair<int, bool>>; // key code, pressed

class SwayBindingsTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("pressed");
        // Only commands of the form nop tavi-press N or nop tavi-release N count as ours. The code
        // is the word after the marker, and the symbol field is not needed.
        QTest::newRow("press") << QByteArray(R"({"change":"run","binding":{"command":"nop tavi-press 61","symbol":"Alt_R"}})") << true << 61 << true;
        QTest::newRow("release") << QByteArray(R"({"change":"run","binding":{"command":"nop tavi-release 61"}})") << true << 61 << false;
        // Runs of spaces between the words and after the code are tolerated.
        QTest::newRow("spaces as sway prints them") << QByteArray(R"({"binding":{"command":"nop  tavi-press   53 "}})") << true << 53 << true;
        // Rows that are not ours expect false, and their code and pressed columns are not checked.
        QTest::newRow("the user's own binding") << QByteArray(R"({"binding":{"command":"workspace 1"}})") << false << -1 << false;
        QTest::newRow("another program's nop") << QByteArray(R"({"binding":{"command":"nop other-press 61"}})") << false << -1 << false;
        QTest::newRow("no code") << QByteArray(R"({"binding":{"command":"nop tavi-press"}})") << false << -1 << false;
        QTest::newRow("bad code") << QByteArray(R"({"binding":{"command":"nop tavi-press x1"}})") << false << -1 << false;
        QTest::newRow("not JSON") << QByteArray("nop tavi-press 61") << false << -1 << false;
    }
    void parse()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, ours);
        QFETCH(int, code);
        QFETCH(bool, pressed);
        // Preset values; the test reads them only when parseBinding claims the event.
        int gotCode = -1;
        bool gotPressed = false;
        QCOMPARE(SwayIpc::parseBinding(payload, &gotCode, &gotPressed), ours);
        if (ours) {
            QCOMPARE(gotCode, code);
            QCOMPARE(gotPressed, pressed);
        }
    }

    // What sway sends while keys are held (the press repeats) turned into key events.
    void events_data()
    {
        QTest::addColumn<Bindings>("bindings");
        QTest::addColumn<QStringList>("events");
        using B = Bindings;
        // Codes 61 and 58 come out as flags events with the hex bits 80000 set while either is
        // held. Any other code comes out as down and up carrying the current flags.
        QTest::newRow("tap of right Alt") << B{{61, true}, {61, false}} << QStringList{"flags 61 80000", "flags 61 0"};
        QTest::newRow("held: repeats dropped") << B{{61, true}, {61, true}, {61, true}, {61, false}} << QStringList{"flags 61 80000", "flags 61 0"};
        // Releasing 61 still reports 80000 because 58 is held; the bits clear only on the release
        // of the last of the two.
        QTest::newRow("both Alts: flag stays until the last") << B{{61, true}, {58, true}, {61, false}, {58, false}}
                                                             << QStringList{"flags 61 80000", "flags 58 80000", "flags 61 80000", "flags 58 0"};
        // A release with nothing held still emits a cleared-flags event.
        QTest::newRow("release never pressed") << B{{61, false}} << QStringList{"flags 61 0"};
        QTest::newRow("Esc held") << B{{53, true}, {53, true}, {53, false}} << QStringList{"down 53 0", "up 53 0"};
        QTest::newRow("F5 as hotkey under right Alt") << B{{61, true}, {96, true}, {96, false}, {61, false}}
                                                     << QStringList{"flags 61 80000", "down 96 80000", "up 96 80000", "flags 61 0"};
    }
    void events()
    {
        QFETCH(Bindings, bindings);
        QFETCH(QStringList, events);
        // down and flags persist across the loop as the monitor's state would between events. A
        // false return means the binding produced no event, as with a repeated press.
        QList<int> down;
        quint64 flags = 0;
        QStringList got;
        for (const auto& [code, pressed] : bindings) {
            KeyEvent e;
            if (!SwayKeyboardMonitor::toEvent(code, pressed, &down, &flags, &e))
                continue;
            const char* type = e.type == KeyEvent::Type::FlagsChanged ? "flags" : e.type == KeyEvent::Type::KeyDown ? "down" : "up";
            // Flags are printed in hex so the rows can state them as 80000 and 0.
            got << QStringLiteral("%1 %2 %3").arg(QLatin1String(type)).arg(e.keyCode).arg(e.flags, 0, 16);
        }
        QCOMPARE(got, events);
    }

    void commandsNameTheKeyBothWays()
    {
        // Each key gets a press binding and a --release binding, both with --no-warn, and
        // unbinding removes both forms.
        QCOMPARE(SwayIpc::bindCommands(61, QStringLiteral("Alt_R")),
                 (QStringList{"bindsym --no-warn Alt_R nop tavi-press 61", "bindsym --no-warn --release Alt_R nop tavi-release 61"}));
        QCOMPARE(SwayIpc::unbindCommands(QStringLiteral("Alt_R")), (QStringList{"unbindsym Alt_R", "unbindsym --release Alt_R"}));
        // A frame is the 6-byte i3-ipc magic, a 4-byte length and a 4-byte type, then the payload,
        // so the payload exit gives 14 + 4 bytes.
        const QByteArray f = SwayIpc::frame(0, "exit");
        QCOMPARE(f.left(6), QByteArray("i3-ipc"));
        QCOMPARE(f.size(), 14 + 4);
    }
};

QTEST_GUILESS_MAIN(SwayBindingsTest)
#include "SwayBindingsTest.moc"
