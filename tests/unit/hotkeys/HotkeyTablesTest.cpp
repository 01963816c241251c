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
        QSet<int> macs, x11s;
        for (const X11KeyMap::Entry* e = X11KeyMap::begin(); e != X11KeyMap::end(); ++e) {
            QVERIFY2(!macs.contains(e->macCode), e->keysym);
            QVERIFY2(!x11s.contains(e->x11Keycode), e->keysym);
            macs.insert(e->macCode);
            x11s.insert(e->x11Keycode);
            QCOMPARE(X11KeyMap::macFromX11(e->x11Keycode), e->macCode);
            QCOMPARE(X11KeyMap::x11FromMac(e->macCode), e->x11Keycode);
        }
        // The keys the dictation core relies on, by their physical place.
        const struct { int mac, x11; } fixed[] = {{61, 108}, {58, 64}, {54, 134}, {55, 133}, {62, 105},
                                                   {53, 9}, {18, 10}, {23, 14}, {29, 19}, {24, 21}, {122, 67}};
        for (const auto& f : fixed)
            QCOMPARE(X11KeyMap::macFromX11(f.x11), f.mac);
        QCOMPARE(X11KeyMap::macFromX11(0), -1);
        QCOMPARE(X11KeyMap::macFromX11(300), -1);
        QCOMPARE(X11KeyMap::x11FromMac(-1), -1);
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
        QTest::newRow("unmapped key") << "+94 -94" << "D-1:0 U-1:0";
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
        QTest::newRow("right option") << 61 << true << "右 Option ⌥" << "就在键盘最下排、空格键【右边】那个 ⌥ 键";
        QTest::newRow("left command") << 55 << true << "左 Command ⌘" << "就在空格键【左边】的 ⌘ 键";
        QTest::newRow("right control") << 62 << true << "右 Control ⌃" << "就在键盘右下角的 Control 键";
        QTest::newRow("shift as modifier") << 56 << true << "修饰键(56)" << "你设置的那个键";
        QTest::newRow("F5") << 96 << false << "F5" << "你设置的「F5」键";
        QTest::newRow("space") << 49 << false << "空格" << "你设置的「空格」键";
        QTest::newRow("delete") << 51 << false << "删除" << "你设置的「删除」键";
        QTest::newRow("unnamed") << 7 << false << "键码 7" << "你设置的「键码 7」键";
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
