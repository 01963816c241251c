#include "app/HotkeyNames.h"
#include "platform/KeyEvent.h"
#include "platform/linux/X11KeyMap.h"
#include "platform/linux/X11KeyboardMonitor.h"

#include <QSet>
#include <QTest>

class HotkeyTablesTest : public QObject {
    Q_OBJECT
private slots:
    void keyMapRoundTrips()
    {
        QSet<int> macs, x11s, qts;
        for (const X11KeyMap::Entry* e = X11KeyMap::begin(); e != X11KeyMap::end(); ++e) {
            QVERIFY2(!macs.contains(e->macCode), e->keysym);
            QVERIFY2(!x11s.contains(e->x11Keycode), e->keysym);
            QVERIFY2(!e->qtKey || !qts.contains(e->qtKey), e->keysym);
            macs.insert(e->macCode);
            x11s.insert(e->x11Keycode);
            qts.insert(e->qtKey);
            QCOMPARE(X11KeyMap::macFromX11(e->x11Keycode), e->macCode);
            QCOMPARE(X11KeyMap::x11FromMac(e->macCode), e->x11Keycode);
            QCOMPARE(X11KeyMap::entryForMac(e->macCode), e);
            if (e->qtKey)
                QCOMPARE(X11KeyMap::macFromQtKey(e->qtKey), e->macCode);
            // Apple's codes stay below ours.
            QVERIFY2((e->macCode >= 0 && e->macCode <= 0x7E) || e->macCode >= X11KeyMap::OwnCodeBase, e->keysym);
        }
        // Every keycode the server can send has one code, and that code leads back to it.
        QSet<int> seen;
        for (int k = 8; k <= 255; ++k) {
            const int mac = X11KeyMap::macFromX11(k);
            QVERIFY(mac >= 0);
            QVERIFY2(!seen.contains(mac), qPrintable(QString::number(k)));
            seen.insert(mac);
            QCOMPARE(X11KeyMap::x11FromMac(mac), k);
        }
        QCOMPARE(X11KeyMap::macFromX11(0), -1);
        QCOMPARE(X11KeyMap::macFromX11(7), -1);
        QCOMPARE(X11KeyMap::macFromX11(300), -1);
        QCOMPARE(X11KeyMap::x11FromMac(-1), -1);
        QCOMPARE(X11KeyMap::x11FromMac(0x3F), -1); // Fn never reaches the X server
        QCOMPARE(X11KeyMap::x11FromMac(0x100 + 30), -1); // the A key has Apple's code, not ours
        QCOMPARE(X11KeyMap::x11FromMac(0x100 + 248), -1);
        QCOMPARE(X11KeyMap::macFromQtKey(0), -1);
        QCOMPARE(X11KeyMap::macFromQtKey(Qt::Key_Launch0), -1);
    }

    void keyMap_data()
    {
        QTest::addColumn<int>("mac");
        QTest::addColumn<int>("x11");
        QTest::addColumn<QString>("keysym");
        // The keys mapped from the start: stored settings hold these codes.
        const struct { int mac, x11; const char* sym; } original[] = {
            {53, 9, "Escape"}, {18, 10, "1"}, {19, 11, "2"}, {20, 12, "3"}, {21, 13, "4"}, {23, 14, "5"},
            {22, 15, "6"}, {26, 16, "7"}, {28, 17, "8"}, {25, 18, "9"}, {29, 19, "0"}, {27, 20, "minus"},
            {24, 21, "equal"}, {51, 22, "BackSpace"}, {48, 23, "Tab"}, {36, 36, "Return"}, {49, 65, "space"},
            {9, 55, "v"}, {0, 38, "a"}, {8, 54, "c"}, {7, 53, "x"}, {6, 52, "z"},
            {59, 37, "Control_L"}, {62, 105, "Control_R"}, {56, 50, "Shift_L"}, {60, 62, "Shift_R"},
            {58, 64, "Alt_L"}, {61, 108, "Alt_R"}, {55, 133, "Super_L"}, {54, 134, "Super_R"}, {57, 66, "Caps_Lock"},
            {122, 67, "F1"}, {120, 68, "F2"}, {99, 69, "F3"}, {118, 70, "F4"}, {96, 71, "F5"}, {97, 72, "F6"},
            {98, 73, "F7"}, {100, 74, "F8"}, {101, 75, "F9"}, {109, 76, "F10"}, {103, 95, "F11"}, {111, 96, "F12"},
            {117, 119, "Delete"}, {115, 110, "Home"}, {119, 115, "End"}, {116, 112, "Prior"}, {121, 117, "Next"},
            {123, 113, "Left"}, {124, 114, "Right"}, {125, 116, "Down"}, {126, 111, "Up"},
        };
        for (const auto& o : original)
            QTest::addRow("kept %s", o.sym) << o.mac << o.x11 << QString::fromLatin1(o.sym);
        // Apple's virtual key codes for the rest of the keyboard.
        const struct { int mac, x11; const char* sym; } added[] = {
            {0x01, 39, "s"}, {0x02, 40, "d"}, {0x03, 41, "f"}, {0x04, 43, "h"}, {0x05, 42, "g"}, {0x0B, 56, "b"},
            {0x0C, 24, "q"}, {0x0D, 25, "w"}, {0x0E, 26, "e"}, {0x0F, 27, "r"}, {0x10, 29, "y"}, {0x11, 28, "t"},
            {0x1F, 32, "o"}, {0x20, 30, "u"}, {0x22, 31, "i"}, {0x23, 33, "p"}, {0x25, 46, "l"}, {0x26, 44, "j"},
            {0x28, 45, "k"}, {0x2D, 57, "n"}, {0x2E, 58, "m"},
            {0x1E, 35, "bracketright"}, {0x21, 34, "bracketleft"}, {0x27, 48, "apostrophe"}, {0x29, 47, "semicolon"},
            {0x2A, 51, "backslash"}, {0x2B, 59, "comma"}, {0x2C, 61, "slash"}, {0x2F, 60, "period"}, {0x32, 49, "grave"},
            {0x0A, 94, "less"},
            {0x41, 91, "KP_Decimal"}, {0x43, 63, "KP_Multiply"}, {0x45, 86, "KP_Add"}, {0x47, 77, "Num_Lock"},
            {0x4B, 106, "KP_Divide"}, {0x4C, 104, "KP_Enter"}, {0x4E, 82, "KP_Subtract"}, {0x51, 125, "KP_Equal"},
            {0x52, 90, "KP_0"}, {0x53, 87, "KP_1"}, {0x54, 88, "KP_2"}, {0x55, 89, "KP_3"}, {0x56, 83, "KP_4"},
            {0x57, 84, "KP_5"}, {0x58, 85, "KP_6"}, {0x59, 79, "KP_7"}, {0x5B, 80, "KP_8"}, {0x5C, 81, "KP_9"},
            {0x69, 191, "F13"}, {0x6B, 192, "F14"}, {0x71, 193, "F15"}, {0x6A, 194, "F16"}, {0x40, 195, "F17"},
            {0x4F, 196, "F18"}, {0x50, 197, "F19"}, {0x5A, 198, "F20"},
            {0x72, 118, "Insert"}, {0x6E, 135, "Menu"},
            {0x48, 123, "XF86AudioRaiseVolume"}, {0x49, 122, "XF86AudioLowerVolume"}, {0x4A, 121, "XF86AudioMute"},
            // PC-only keys: 0x100 + the evdev code.
            {0x100 + 99, 107, "Print"}, {0x100 + 70, 78, "Scroll_Lock"}, {0x100 + 119, 127, "Pause"},
            {0x100 + 183, 199, "F21"}, {0x100 + 186, 202, "F24"},
        };
        for (const auto& a : added)
            QTest::addRow("added %s", a.sym) << a.mac << a.x11 << QString::fromLatin1(a.sym);
    }
    void keyMap()
    {
        QFETCH(int, mac);
        QFETCH(int, x11);
        QFETCH(QString, keysym);
        const X11KeyMap::Entry* e = X11KeyMap::entryForMac(mac);
        QVERIFY(e);
        QCOMPARE(e->x11Keycode, x11);
        QCOMPARE(QString::fromLatin1(e->keysym), keysym);
        QCOMPARE(X11KeyMap::macFromX11(x11), mac);
    }

    void keysWithoutANameOfTheirOwn()
    {
        // Any other key the server reports still has a code, from its evdev code.
        QCOMPARE(X11KeyMap::macFromX11(172), 0x100 + 164); // XF86AudioPlay
        QCOMPARE(X11KeyMap::x11FromMac(0x100 + 164), 172);
        QCOMPARE(X11KeyMap::macFromX11(255), 0x100 + 247);
        QCOMPARE(KeyNames::name(0x100 + 164), QStringLiteral("键码 420"));
    }

    void qtKeys_data()
    {
        // Our own windows' key events without a scan code (the fake platform, synthetic events).
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("mac");
        const struct { const char* name; int qt, mac; } rows[] = {
            // as before the table was completed
            {"Escape", Qt::Key_Escape, 53}, {"1", Qt::Key_1, 18}, {"5", Qt::Key_5, 23}, {"0", Qt::Key_0, 29},
            {"minus", Qt::Key_Minus, 27}, {"equal", Qt::Key_Equal, 24}, {"Backspace", Qt::Key_Backspace, 51},
            {"Tab", Qt::Key_Tab, 48}, {"Return", Qt::Key_Return, 36}, {"Enter", Qt::Key_Enter, 36},
            {"Space", Qt::Key_Space, 49}, {"V", Qt::Key_V, 9}, {"A", Qt::Key_A, 0}, {"C", Qt::Key_C, 8},
            {"X", Qt::Key_X, 7}, {"Z", Qt::Key_Z, 6}, {"Control", Qt::Key_Control, 59}, {"Shift", Qt::Key_Shift, 56},
            {"Alt", Qt::Key_Alt, 58}, {"Meta", Qt::Key_Meta, 55}, {"Super_L", Qt::Key_Super_L, 55},
            {"Super_R", Qt::Key_Super_R, 54}, {"CapsLock", Qt::Key_CapsLock, 57}, {"F1", Qt::Key_F1, 122},
            {"F11", Qt::Key_F11, 103}, {"F12", Qt::Key_F12, 111}, {"Delete", Qt::Key_Delete, 117},
            {"Home", Qt::Key_Home, 115}, {"End", Qt::Key_End, 119}, {"PageUp", Qt::Key_PageUp, 116},
            {"PageDown", Qt::Key_PageDown, 121}, {"Left", Qt::Key_Left, 123}, {"Up", Qt::Key_Up, 126},
            // new
            {"B", Qt::Key_B, 0x0B}, {"Q", Qt::Key_Q, 0x0C}, {"M", Qt::Key_M, 0x2E}, {"F13", Qt::Key_F13, 0x69},
            {"F20", Qt::Key_F20, 0x5A}, {"Insert", Qt::Key_Insert, 0x72}, {"Menu", Qt::Key_Menu, 0x6E},
            {"BracketLeft", Qt::Key_BracketLeft, 0x21}, {"QuoteLeft", Qt::Key_QuoteLeft, 0x32},
            {"Print", Qt::Key_Print, 0x100 + 99}, {"NumLock", Qt::Key_NumLock, 0x47},
        };
        for (const auto& r : rows)
            QTest::addRow("%s", r.name) << r.qt << r.mac;
    }
    void qtKeys()
    {
        QFETCH(int, qtKey);
        QFETCH(int, mac);
        QCOMPARE(KeyboardMonitor::keyCodeFromQtKey(qtKey), mac);
    }

    void flagsFollowTheTransitions_data()
    {
        // Raw transitions as "+108 -108" (press/release of X11 keycodes); the expected
        // events as "F61:80000 D18:0 U18:0" (type, macOS code, flags in hex; R marks a repeat).
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("right option tap") << "+108 -108" << "F61:80000 F61:0";
        QTest::newRow("fast tap of both options") << "+108 +64 -108 -64" << "F61:80000 F58:80000 F61:80000 F58:0";
        // Raw events never auto-repeat: a second press means the release went missing,
        // and swallowing it would make the user press twice.
        QTest::newRow("modifier pressed again unreleased") << "+108 +108 +108 -108" << "F61:80000 F61:80000 F61:80000 F61:0";
        QTest::newRow("digit under command") << "+134 +14 +14 -14 -134"
                                             << "F54:100000 D23:100000 D23:100000 U23:100000 F54:0";
        QTest::newRow("caps lock toggles") << "+66 -66 +10 +66 -66" << "F57:10000 F57:10000 D18:10000 F57:0 F57:0";
        QTest::newRow("control and shift") << "+37 +62 -37 -62" << "F59:40000 F60:60000 F59:20000 F60:0";
        QTest::newRow("ISO key") << "+94 -94" << "D10:0 U10:0";
        QTest::newRow("key without an Apple code") << "+172 +172 -172" << "D420:0 D420:0 U420:0";
    }
    void flagsFollowTheTransitions()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        X11KeyboardMonitor::FlagTracker tracker;
        QStringList got;
        for (const QString& step : input.split(' ')) {
            const auto e = tracker.feed(step.mid(1).toInt(), step.startsWith('+'));
            if (!e)
                continue;
            const char t = e->type == KeyEvent::Type::FlagsChanged ? 'F' : e->type == KeyEvent::Type::KeyDown ? 'D' : 'U';
            got << QStringLiteral("%1%2:%3%4").arg(t).arg(e->keyCode).arg(e->flags, 0, 16).arg(e->isRepeat ? "R" : "");
        }
        QCOMPARE(got.join(' '), expected);
    }

    void names_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("isModifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        QTest::newRow("right alt") << 61 << true << "右 Alt" << "就在键盘最下排、空格键【右边】那个 Alt 键";
        QTest::newRow("left alt") << 58 << true << "左 Alt" << "就在键盘最下排、空格键【左边】那个 Alt 键";
        QTest::newRow("right super") << 54 << true << "右 Super/Win" << "就在空格键【右边】、右 Alt 旁边的 Win 键(Super)";
        QTest::newRow("left super") << 55 << true << "左 Super/Win" << "就在空格键【左边】、左 Ctrl 和左 Alt 之间的 Win 键(Super)";
        QTest::newRow("left control") << 59 << true << "左 Ctrl" << "就在键盘左下角的 Ctrl 键";
        QTest::newRow("right control") << 62 << true << "右 Ctrl" << "就在键盘右下角的 Ctrl 键";
        QTest::newRow("shift as modifier") << 56 << true << "修饰键(56)" << "你设置的那个键";
        QTest::newRow("F5 as modifier") << 96 << true << "修饰键(96)" << "你设置的那个键";
        QTest::newRow("F5") << 96 << false << "F5" << "你设置的「F5」键";
        QTest::newRow("F13") << 0x69 << false << "F13" << "你设置的「F13」键";
        QTest::newRow("F24") << 0x100 + 186 << false << "F24" << "你设置的「F24」键";
        QTest::newRow("space") << 49 << false << "空格" << "你设置的「空格」键";
        QTest::newRow("backspace") << 51 << false << "退格" << "你设置的「退格」键";
        QTest::newRow("forward delete") << 117 << false << "Delete" << "你设置的「Delete」键";
        QTest::newRow("insert") << 0x72 << false << "Insert" << "你设置的「Insert」键";
        QTest::newRow("letter") << 7 << false << "X" << "你设置的「X」键";
        QTest::newRow("left arrow") << 123 << false << "←" << "你设置的「←」键";
        QTest::newRow("keypad 8") << 0x5B << false << "小键盘 8" << "你设置的「小键盘 8」键";
        QTest::newRow("unnamed") << 0x34 << false << "键码 52" << "你设置的「键码 52」键";
        QTest::newRow("negative") << -1 << false << "键码 -1" << "你设置的「键码 -1」键";
        QTest::newRow("option code as ordinary key") << 61 << false << "键码 61" << "你设置的「键码 61」键";
    }
    void names()
    {
        QFETCH(int, code);
        QFETCH(bool, isModifier);
        QFETCH(QString, name);
        QFETCH(QString, hint);
        QCOMPARE(HotkeyNames::keyName(code, isModifier), name);
        QCOMPARE(HotkeyNames::hint(code, isModifier), hint);
    }

    void everyKeyHasAName()
    {
        // Whatever key the recorder can capture shows a name; modifiers only as hotkey modifiers.
        for (const X11KeyMap::Entry* e = X11KeyMap::begin(); e != X11KeyMap::end(); ++e) {
            if (KeyCode::modifierFlag(e->macCode)) {
                QVERIFY2(KeyNames::name(e->macCode).startsWith(QStringLiteral("键码 ")), e->keysym);
                continue;
            }
            QVERIFY2(!KeyNames::name(e->macCode).startsWith(QStringLiteral("键码 ")), e->keysym);
        }
        // Names never mention the other desktop's keys.
        for (int code = 0; code < 0x200; ++code) {
            for (bool modifier : {false, true}) {
                const QString text = HotkeyNames::keyName(code, modifier) + HotkeyNames::hint(code, modifier);
                for (const char* mac : {"Option", "Command", "Control", "⌘", "⌥", "⌃"})
                    QVERIFY2(!text.contains(QString::fromUtf8(mac)), qPrintable(text));
            }
        }
    }

    void downFlags()
    {
        QCOMPARE(HotkeyNames::downFlag(54), KeyFlag::Command);
        QCOMPARE(HotkeyNames::downFlag(59), KeyFlag::Control);
        QCOMPARE(HotkeyNames::downFlag(58), KeyFlag::Option);
        // Codes outside the table are tested with the Option flag.
        QCOMPARE(HotkeyNames::downFlag(56), KeyFlag::Option);
        QCOMPARE(HotkeyNames::downFlag(63), KeyFlag::Option);
    }

    void digitSlots()
    {
        // The number row from "1" to "0" in key-code order 18..29; "=" (24) and "-" (27) sit inside it.
        const QList<std::optional<int>> expected = {0, 1, 2, 3, 5, 4, std::nullopt, 8, 6, std::nullopt, 7, 9};
        for (int code = 18; code <= 29; ++code)
            QCOMPARE(HotkeyNames::qrDigitSlot(code), expected.at(code - 18));
        for (int code : {-1, 0, 17, 30, 53, 82, 83})
            QVERIFY(!HotkeyNames::qrDigitSlot(code));
    }
};

QTEST_GUILESS_MAIN(HotkeyTablesTest)
#include "HotkeyTablesTest.moc"
