// `TaviMac --qa-test` / `--qa-test-phone` as real processes, with a fake driver among the
// resources: the arguments it is given, its environment, and the exit codes.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>


// Each test launches the built TaviMac as a child process through run(), which builds a throwaway
// home and resource tree for it and reads back what the fake driver recorded about its own launch.
class HeadlessModeTest : public QObject {
    Q_OBJECT

    static QString app() { return qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/TaviMac"; }

    // Holds the result of one launch: code stays -1 when the process did not finish within 60 s,
    // is -2 when it ended abnormally (a crash or a signal), and is otherwise the exit code.
    struct Run {
        int code = -1;
        QString out, err;
        QJsonObject record; // empty when the driver did not run
    };

    // Every call makes its own QTemporaryDir, so nothing carries over between rows or runs. `end`
    // is handed to the fake driver as FAKE_DRIVER_END, withDriver false leaves the script out, a
    // non-empty `defaults` becomes the settings file, and each name in m_present is created in the
    // uitest folder before launch.
    Run run(const QStringList& args, const QString& end = "0", bool withDriver = true, const QByteArray& defaults = {})
    {
        QTemporaryDir home;
        const QString res = home.path() + "/res";
        // The uitester folder is made even without the driver, so in the "driver missing" row only
        // the script itself is absent.
        QDir().mkpath(res + "/engine/uitester");
        if (withDriver)
            QFile::copy(qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/uitester/fake_driver.py",
                        res + "/engine/uitester/uitest_driver.py");
        if (!defaults.isEmpty()) {
            QDir().mkpath(home.path() + "/.config/TaviMac");
            QFile f(home.path() + "/.config/TaviMac/defaults.json");
            f.open(QIODevice::WriteOnly);
            f.write(defaults);
        }
        // The expected driver arguments depend only on whether these files exist, so each one is
        // created empty.
        for (const QString& f : m_present) {
            QDir().mkpath(home.path() + "/.config/auto-iterate/uitest");
            QFile(home.path() + "/.config/auto-iterate/uitest/" + f).open(QIODevice::WriteOnly);
        }
        // Starts from the caller's environment, then pins or removes every variable that could
        // change what the app hands the driver. For example, a TAVI_ELEMSCAN inherited from the
        // shell would hide the value that environment() expects the app to set itself.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TAVI_HOME", home.path());
        e.insert("TAVI_RESOURCES", res);
        // The fake driver writes its argv and environment here. If this file is missing after the
        // run, the driver never started.
        e.insert("FAKE_DRIVER_RECORD", home.path() + "/record.json");
        e.insert("FAKE_DRIVER_END", end);
        // The offscreen platform lets the app start without a display, which is also why DISPLAY
        // is removed below.
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.remove("DISPLAY");
        e.remove("TAVI_PLATFORM");
        e.remove("ANDROID_HOME");
        e.remove("TAVI_ELEMSCAN");
        e.remove("XDG_CONFIG_HOME");
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(app(), args);
        Run r;
        // On a timeout the Run is returned as it is: code -1 and an empty record.
        if (!p.waitForFinished(60000))
            return r;
        // An abnormal exit maps to -2, which no row expects, so a crash never passes for a real
        // status.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        // The temporary home path is replaced with "HOME", so expectations can be fixed strings.
        // For example, "<tmp>/res/engine/uitester/uitest_driver.py" becomes
        // "HOME/res/engine/uitester/uitest_driver.py".
        r.out.replace(home.path(), "HOME");
        r.err.replace(home.path(), "HOME");
        QFile rec(home.path() + "/record.json");
        // With no record file, record stays empty, which is what the rows mean by driverRan ==
        // false.
        if (!rec.open(QIODevice::ReadOnly))
            return r;
        r.record = QJsonDocument::fromJson(rec.readAll()).object();
        // Only argv and env.PATH are rewritten; every other recorded value is compared exactly as
        // the driver saw it.
        QJsonArray argv = r.record.value("argv").toArray();
        for (auto it = argv.begin(); it != argv.end(); ++it)
            *it = it->toString().replace(home.path(), "HOME");
        r.record["argv"] = argv;
        QJsonObject env = r.record.value("env").toObject();
        env["PATH"] = env.value("PATH").toString().replace(home.path(), "HOME");
        r.record["env"] = env;
        return r;
    }
    // Flattens the recorded argv into strings. An empty record gives an empty list.
    static QStringList argvOf(const Run& r)
    {
        QStringList out;
        for (const QJsonValue& v : r.record.value("argv").toArray())
            out << v.toString();
        return out;
    }
    // File names to create in the uitest folder on the next run(). init() empties the list before
    // every test and row.
    QStringList m_present;

private slots:
    void init() { m_present.clear(); }

    // Maps the fake driver's ending to TaviMac's status: "0" gives 0; "1", "3" or death by a
    // signal all give 1; a missing target or a missing script gives 2, and then the driver never
    // runs.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("withDriver");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("driverRan");
        QTest::addColumn<QString>("says");
        QTest::newRow("no problem") << QStringList{"--qa-test", "targetapp"} << "0" << true << 0 << true << "体检报告:HOME/.config/auto-iterate/uitest/UI体检报告.md";
        QTest::newRow("problems") << QStringList{"--qa-test", "targetapp"} << "1" << true << 1 << true << "体检报告:";
        QTest::newRow("another failure") << QStringList{"--qa-test", "targetapp"} << "3" << true << 1 << true << "体检报告:";
        QTest::newRow("driver killed by a signal") << QStringList{"--qa-test", "targetapp"} << "kill" << true << 1 << true << "体检报告:";
        QTest::newRow("no value") << QStringList{"--qa-test"} << "0" << true << 2 << false << "Usage: TaviMac";
        QTest::newRow("driver missing") << QStringList{"--qa-test", "targetapp"} << "0" << false << 2 << false
                                        << "找不到测试员脚本:HOME/res/engine/uitester/uitest_driver.py";
    }
    // The expected message is searched in stdout and stderr together, because each row fixes only
    // the text, not the stream it appears on.
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, end);
        QFETCH(bool, withDriver);
        QFETCH(int, code);
        QFETCH(bool, driverRan);
        QFETCH(QString, says);
        const Run r = run(args, end, withDriver);
        QCOMPARE(r.code, code);
        QCOMPARE(!r.record.isEmpty(), driverRan);
        QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
        // When the driver did run, the app must have printed the qa_start JSON event on stdout and
        // its start line on stderr.
        if (driverRan) {
            QVERIFY(r.out.contains("{\"kind\": \"qa_start\""));
            QVERIFY(r.err.contains("▶ 对「targetapp」跑 mac UI 体检(点一遍+填一遍输入框)…"));
        }
    }

    // --prev and --test-profile appear only when their files exist. The phone row shows that a
    // leftover last_mac.json adds nothing to an android run, which saves to last_android.json
    // instead.
    void driverArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("expected");
        const QString dir = "HOME/.config/auto-iterate/uitest";
        const QString driver = "HOME/res/engine/uitester/uitest_driver.py";
        // The screenshot folder and report path, shared by every row.
        const QStringList files{"--shot-dir", dir, "--report", dir + "/UI体检报告.md"};
        QTest::newRow("desktop, first run")
            << QStringList{"--qa-test", "targetapp"} << QStringList{}
            << (QStringList{driver, "--platform", "mac", "--mac-bundle", "targetapp", "--press", "--fill", "--name", "targetapp"}
                + files + QStringList{"--save", dir + "/last_mac.json"});
        QTest::newRow("desktop, after a run")
            << QStringList{"--qa-test", "targetapp"} << QStringList{"last_mac.json", "test_profile.json"}
            << (QStringList{driver, "--platform", "mac", "--mac-bundle", "targetapp", "--press", "--fill", "--name", "targetapp"}
                + files + QStringList{"--save", dir + "/last_mac.json", "--prev", dir + "/last_mac.json",
                                      "--test-profile", dir + "/test_profile.json"});
        QTest::newRow("phone screen")
            << QStringList{"--qa-test-phone"} << QStringList{"last_mac.json"}
            << (QStringList{driver, "--platform", "android", "--press", "--fill", "--name", "手机当前 App"} + files
                + QStringList{"--save", dir + "/last_android.json"});
    }
    // m_present must be set before run(), because run() creates those files before it launches the
    // app.
    void driverArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, present);
        QFETCH(QStringList, expected);
        m_present = present;
        const Run r = run(args);
        QCOMPARE(argvOf(r), expected);
    }

    // The first run has no settings file, so no token reaches the driver. The second writes a
    // token and a base URL with a trailing slash, and expects TAVI_API_BASE without that slash.
    void environment()
    {
        const Run out = run({"--qa-test", "x"});
        const QJsonObject env = out.record.value("env").toObject();
        // (A python3 wrapper such as pyenv's may put its own folders in front.)
        QVERIFY2(env.value("PATH").toString().contains("HOME/Android/Sdk/platform-tools:HOME/.local/bin:/usr/local/bin:"),
                 qPrintable(env.value("PATH").toString()));
        QVERIFY(env.value("TAVI_TOKEN").isNull());
        // The build keeps the probe beside the binary; the driver is told where.
        QCOMPARE(env.value("TAVI_ELEMSCAN").toString(), qEnvironmentVariable("TAVI_TEST_BIN") + "/src/app/elemscan");
        const Run in = run({"--qa-test", "x"}, "0", true, "{\"token\": \"tok-1\", \"baseURL\": \"https://svc.example/app/\"}");
        const QJsonObject signedIn = in.record.value("env").toObject();
        QCOMPARE(signedIn.value("TAVI_TOKEN").toString(), QString("tok-1"));
        QCOMPARE(signedIn.value("TAVI_API_BASE").toString(), QString("https://svc.example/app"));
    }
};

QTEST_GUILESS_MAIN(HeadlessModeTest)
#include "HeadlessModeTest.moc"
