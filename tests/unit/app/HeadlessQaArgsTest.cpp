// The headless UI test's command lines: what each form of the switches tests, and the
// driver's command line and environment made from it.
#include "app/HeadlessQaArgs.h"

#include <QSet>
#include <QTest>

using Outcome = HeadlessQaArgs::Outcome;
// Registering Outcome as a metatype is what lets it be a QTest data column and be read back with
// QFETCH in parse().
Q_DECLARE_METATYPE(HeadlessQaArgs::Outcome)

class HeadlessQaArgsTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        // Each row gives a command line and the outcome parse must reach. Only Run rows also give
        // the platform, the driver's target switches and the display name; parse() checks those
        // three only for Run.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<QString>("name");
        // The display name expected whenever the phone form names no package, as in the "phone
        // alone", "android" and last rows.
        const QString phone = QStringLiteral("手机当前 App");
        // Without either switch the result is NotHeadless, and the other columns are left empty
        // and unchecked.
        QTest::newRow("no switch") << QStringList{"--show"} << Outcome::NotHeadless << "" << QStringList{} << "";
        // The desktop form maps to platform "mac": its value becomes both the "--mac-bundle"
        // target and the name.
        QTest::newRow("desktop") << QStringList{"--qa-test", "targetapp"} << Outcome::Run << "mac"
                                 << QStringList{"--mac-bundle", "targetapp"} << "targetapp";
        // The switch need not come first. Qt's own options before it are passed over, and the
        // extra "x" after the value does not change the target.
        QTest::newRow("desktop, switch among others") << QStringList{"-platform", "offscreen", "--qa-test", "Gedit", "x"}
                                                      << Outcome::Run << "mac" << QStringList{"--mac-bundle", "Gedit"} << "Gedit";
        // The three Usage rows are a missing value, an option in the value's place, and an empty
        // value. Each must also leave a problem text that names the switch.
        QTest::newRow("desktop without a value") << QStringList{"--qa-test"} << Outcome::Usage << "" << QStringList{} << "";
        QTest::newRow("desktop, an option in place of the value")
            << QStringList{"--qa-test", "--qa-test-phone"} << Outcome::Usage << "" << QStringList{} << "";
        QTest::newRow("desktop, empty value") << QStringList{"--qa-test", ""} << Outcome::Usage << "" << QStringList{} << "";
        // The phone switch with no words after it defaults to android with no target switches.
        QTest::newRow("phone alone") << QStringList{"--qa-test-phone"} << Outcome::Run << "android" << QStringList{} << phone;
        QTest::newRow("android") << QStringList{"--qa-test-phone", "android"} << Outcome::Run << "android" << QStringList{} << phone;
        QTest::newRow("android package") << QStringList{"--qa-test-phone", "android", "com.x"} << Outcome::Run << "android"
                                         << QStringList{"--android-package", "com.x"} << "com.x";
        // A word that is not a platform name is read as an Android package, so "com.y" gives the
        // same target as "android com.y".
        QTest::newRow("bare package") << QStringList{"--qa-test-phone", "com.y"} << Outcome::Run << "android"
                                      << QStringList{"--android-package", "com.y"} << "com.y";
        // iOS with no bundle targets the Settings bundle id, which then also serves as the name.
        QTest::newRow("ios alone tests Settings") << QStringList{"--qa-test-phone", "ios"} << Outcome::Run << "ios"
                                                  << QStringList{"--ios-bundle", "com.apple.Preferences"} << "com.apple.Preferences";
        QTest::newRow("ios bundle") << QStringList{"--qa-test-phone", "ios", "com.z"} << Outcome::Run << "ios"
                                    << QStringList{"--ios-bundle", "com.z"} << "com.z";
        // A fourth word is passed on as "--udid"; the name stays the bundle id.
        QTest::newRow("ios bundle and udid") << QStringList{"--qa-test-phone", "ios", "com.z", "U-1"} << Outcome::Run << "ios"
                                             << QStringList{"--ios-bundle", "com.z", "--udid", "U-1"} << "com.z";
        // The phone switch as the last argument still runs, after Qt's "-style fusion" pair.
        QTest::newRow("phone, switch last among others") << QStringList{"-style", "fusion", "--qa-test-phone"} << Outcome::Run
                                                         << "android" << QStringList{} << phone;
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(Outcome, outcome);
        QFETCH(QString, platform);
        QFETCH(QStringList, target);
        QFETCH(QString, name);
        // parse is static and takes the whole argument list, program options included.
        const HeadlessQaArgs a = HeadlessQaArgs::parse(args);
        QCOMPARE(a.outcome, outcome);
        // Every Usage result must explain itself with a problem that mentions the switch.
        if (outcome == Outcome::Usage)
            QVERIFY(a.problem.contains("--qa-test"));
        // Platform, target and name are compared only for Run; other outcomes leave them
        // unspecified.
        if (outcome != Outcome::Run)
            return;
        QCOMPARE(a.platform, platform);
        QCOMPARE(a.target, target);
        QCOMPARE(a.name, name);
    }

    void driverArguments_data()
    {
        // present lists the paths the fake existence check reports as existing; tail is what must
        // follow the fixed head.
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("first run") << QStringList{} << QStringList{};
        // A saved result for the same platform ("last_mac.json" in the shot directory) is handed
        // back as "--prev".
        QTest::newRow("a previous run") << QStringList{"/t/last_mac.json"} << QStringList{"--prev", "/t/last_mac.json"};
        QTest::newRow("a profile") << QStringList{"/t/test_profile.json"} << QStringList{"--test-profile", "/t/test_profile.json"};
        // "--prev" comes before "--test-profile" in the tail, whatever the order of present.
        QTest::newRow("both") << QStringList{"/t/test_profile.json", "/t/last_mac.json"}
                              << QStringList{"--prev", "/t/last_mac.json", "--test-profile", "/t/test_profile.json"};
        // A results file named for another platform is not picked up as a previous run.
        QTest::newRow("another platform's results") << QStringList{"/t/last_android.json"} << QStringList{};
    }
    void driverArguments()
    {
        QFETCH(QStringList, present);
        QFETCH(QStringList, tail);
        const HeadlessQaArgs a = HeadlessQaArgs::parse({"--qa-test", "targetapp"});
        const QSet<QString> files(present.cbegin(), present.cend());
        // driverArguments takes the script path, the output directory and an existence predicate,
        // so the test touches no real files.
        const QStringList got = a.driverArguments("/r/uitest_driver.py", "/t", [&](const QString& f) { return files.contains(f); });
        // The script comes first, then the platform and target from parse and the fixed "--press
        // --fill". After those come the name, the shot directory, a report file inside it, and
        // "--save" to last_<platform>.json there.
        const QStringList head{"/r/uitest_driver.py", "--platform", "mac", "--mac-bundle", "targetapp", "--press", "--fill",
                               "--name", "targetapp", "--shot-dir", "/t", "--report", QStringLiteral("/t/UI体检报告.md"),
                               "--save", "/t/last_mac.json"};
        // Equality of whole lists, so both order and count of arguments matter.
        QCOMPARE(got, head + tail);
    }

    void environment_data()
    {
        QTest::addColumn<QString>("androidHome");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("path");
        // PATH is the home's Android SDK platform-tools, then ~/.local/bin and /usr/local/bin, all
        // placed before the base PATH.
        QTest::newRow("plain") << "" << "" << "/h/Android/Sdk/platform-tools:/h/.local/bin:/usr/local/bin:/usr/bin:/bin";
        // When ANDROID_HOME is set, its platform-tools goes right after the home SDK's entry.
        QTest::newRow("ANDROID_HOME") << "/sdk" << ""
                                      << "/h/Android/Sdk/platform-tools:/sdk/platform-tools:/h/.local/bin:/usr/local/bin:/usr/bin:/bin";
        // A token leaves PATH unchanged.
        QTest::newRow("signed in") << "" << "tok" << "/h/Android/Sdk/platform-tools:/h/.local/bin:/usr/local/bin:/usr/bin:/bin";
    }
    void environment()
    {
        QFETCH(QString, androidHome);
        QFETCH(QString, token);
        QFETCH(QString, path);
        // A fresh, empty environment keeps the result independent of the machine running the test.
        QProcessEnvironment base;
        base.insert("PATH", "/usr/bin:/bin");
        // KEEP checks that variables environment does not manage pass through unchanged.
        base.insert("KEEP", "1");
        if (!androidHome.isEmpty())
            base.insert("ANDROID_HOME", androidHome);
        const QProcessEnvironment e = HeadlessQaArgs::environment(base, "/h", token, "https://svc.example/app");
        QCOMPARE(e.value("PATH"), path);
        QCOMPARE(e.value("KEEP"), QString("1"));
        // Both service variables appear only with a non-empty token, so a signed-out run gets
        // neither.
        QCOMPARE(e.contains("TAVI_TOKEN"), !token.isEmpty());
        QCOMPARE(e.contains("TAVI_API_BASE"), !token.isEmpty());
        if (!token.isEmpty()) {
            QCOMPARE(e.value("TAVI_TOKEN"), token);
            QCOMPARE(e.value("TAVI_API_BASE"), QString("https://svc.example/app"));
        }
    }
};

// A GUI-less main is enough, since parse, driverArguments and environment need no widgets.
QTEST_GUILESS_MAIN(HeadlessQaArgsTest)
#include "HeadlessQaArgsTest.moc"
