// What a user's kwinrc says about the keys X11 programs may see under Plasma Wayland.
#include "platform/linux/KWinEavesdropSetting.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Level = KWinEavesdropSetting::Level;
// Registering Level as a metatype is what lets it serve as a QTest column type and be read back
// with QFETCH.
Q_DECLARE_METATYPE(KWinEavesdropSetting::Level)

class KWinEavesdropSettingTest : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        // A failed QVERIFY here returns from this helper only; the failure is still recorded, but
        // the calling test carries on.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    // Each row pairs kwinrc text with the Level expected from parse and with whether hotkeySeen
    // reports the hotkey as visible. Only Modifiers, Combinations and All count as seen.
    void parse_data()
    {
        QTest::addColumn<QString>("kwinrc");
        QTest::addColumn<Level>("level");
        QTest::addColumn<bool>("seen");
        QTest::newRow("empty file") << "" << Level::None << false;
        QTest::newRow("no Xwayland group") << "[Compositing]\nBackend=OpenGL\n" << Level::None << false;
        QTest::newRow("None") << "[Xwayland]\nXwaylandEavesdrops=None\n" << Level::None << false;
        QTest::newRow("Modifiers") << "[Xwayland]\nXwaylandEavesdrops=Modifiers\n" << Level::Modifiers << true;
        QTest::newRow("Combinations") << "[Xwayland]\nXwaylandEavesdrops=Combinations\n" << Level::Combinations << true;
        QTest::newRow("All") << "[Xwayland]\nXwaylandEavesdrops=All\n" << Level::All << true;
        QTest::newRow("spaces and other keys") << "[Xwayland]\nScale=1\n  XwaylandEavesdrops = Modifiers  \n" << Level::Modifiers << true;
        // A [$i] lock marker after the key name still yields the value, as it does after the group
        // header in the next row.
        QTest::newRow("locked entry") << "[Xwayland]\nXwaylandEavesdrops[$i]=Modifiers\n" << Level::Modifiers << true;
        QTest::newRow("locked group") << "[Xwayland][$i]\nXwaylandEavesdrops=All\n" << Level::All << true;
        QTest::newRow("key in another group") << "[Wayland]\nXwaylandEavesdrops=Modifiers\n" << Level::None << false;
        // A group runs only until the next header, so a key under [Wayland] that follows
        // [Xwayland] is not read.
        QTest::newRow("group ends at the next") << "[Xwayland]\nScale=1\n[Wayland]\nXwaylandEavesdrops=All\n" << Level::None << false;
        // A repeated [Xwayland] header continues the same group, and the later assignment replaces
        // the earlier one.
        QTest::newRow("last entry wins") << "[Xwayland]\nXwaylandEavesdrops=All\n[Xwayland]\nXwaylandEavesdrops=Modifiers\n" << Level::Modifiers << true;
        QTest::newRow("commented out") << "[Xwayland]\n#XwaylandEavesdrops=Modifiers\n" << Level::None << false;
        // An unrecognised value gives Unknown rather than None, and it is still not seen.
        QTest::newRow("a value from elsewhere") << "[Xwayland]\nXwaylandEavesdrops=Everything\n" << Level::Unknown << false;
        QTest::newRow("Windows line ends") << "[Xwayland]\r\nXwaylandEavesdrops=Modifiers\r\n" << Level::Modifiers << true;
    }

    void parse()
    {
        QFETCH(QString, kwinrc);
        QFETCH(Level, level);
        QFETCH(bool, seen);
        const auto r = KWinEavesdropSetting::parse(kwinrc);
        QCOMPARE(r.level, level);
        QCOMPARE(KWinEavesdropSetting::hotkeySeen(r.level), seen);
        // For every level except Modifiers, the explanation must name both the settings page and
        // the exact line to write. Rows expecting Modifiers skip this check.
        const QString text = KWinEavesdropSetting::explanation(r);
        // Whoever must change it is told where.
        if (level != Level::Modifiers)
            QVERIFY2(text.contains("Legacy X11 App Support") && text.contains("XwaylandEavesdrops=Modifiers"), qPrintable(text));
    }

    // The user's file first, the system's when the user's does not say.
    void readsUserThenSystem()
    {
        // The user and system folders are separate temporary dirs. XDG_CONFIG_HOME is unset so the
        // user file is looked for under TAVI_HOME/.config.
        QTemporaryDir home, sys;
        QVERIFY(QDir().mkpath(home.path() + "/.config"));
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("TAVI_HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", sys.path().toUtf8());
        // With neither file present, read reports None and leaves file empty.
        QCOMPARE(KWinEavesdropSetting::read().level, Level::None);
        QVERIFY(KWinEavesdropSetting::read().file.isEmpty());
        write(sys.path() + "/kwinrc", "[Xwayland]\nXwaylandEavesdrops=All\n");
        // With only the system file present, its All is used.
        QCOMPARE(KWinEavesdropSetting::read().level, Level::All);
        write(home.path() + "/.config/kwinrc", "[Xwayland]\nXwaylandEavesdrops=Modifiers\n");
        const auto r = KWinEavesdropSetting::read();
        QCOMPARE(r.level, Level::Modifiers);
        // Once the user file exists, its Modifiers overrides the system's All, and file names the
        // user's path.
        QCOMPARE(r.file, home.path() + "/.config/kwinrc");
    }
};

QTEST_GUILESS_MAIN(KWinEavesdropSettingTest)
#include "KWinEavesdropSettingTest.moc"
