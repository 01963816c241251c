/*
 * Qt Test suite for ProjectDirector, driven through a RecordingView and the fake platform. It
 * checks the argument lists QaArgs builds for the engine and the UI driver, and the colours, badge
 * and summary QaReport derives. It also checks how QaListing parses tool output, which paths
 * EnginePathGuard lets the engine open, and when a file change starts a re-test. Many tests write
 * small Python or shell scripts into a temporary deploy folder, let the director run them as child
 * processes, and then poll the view's log with QTRY until "running 0" appears. initTestCase points
 * TAVI_HOME at one temporary home for the whole process, and init installs a fresh fake platform
 * before each test.
 */
#include "RecordingView.h"
#include "director/EnginePathGuard.h"
#include "director/ProjectDirector.h"
#include "director/QaArgs.h"
#include "director/QaListing.h"
#include "director/QaReport.h"
#include "platform/fake/FakeFolderWatcher.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// The checks of the director: their command lines, the report they draw, the menus of
// applications, opening what the engine names, and the automatic re-test.
class QaRunnerTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Folder "proj" under the temporary home. It is created once in initTestCase and added as the
    // project by most tests, and openGuard uses it as one of the two allowed roots.
    QString m_project;

    static void writeFile(const QString& path, const QByteArray& data, bool executable = false)
    {
        // Parent folders are created first, so callers can write straight into deploy/uitester
        // without their own mkpath.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // On failure QVERIFY2 records it and returns from this helper only; the calling test keeps
        // running, so a later check may fail because the file is missing.
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        f.write(data);
        f.close();
        // Only the owner-execute bit is added; in this file the elemscan probe is the only script
        // written with it.
        if (executable)
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    // A deploy folder holding a stand-in for each named tool: a Python script printing `out`.
    static void fakeTool(const QString& deployDir, const QString& name, const QByteArray& out)
    {
        // Embeds `out` as a Python string literal by serialising a one-element JSON array and
        // cutting its brackets. For out = {"a":1} the array text is ["{\"a\":1}"], and
        // mid(1).chopped(1) leaves "{\"a\":1}", which Python reads as the same string. Quotes and
        // non-ASCII text therefore need no hand escaping, and an empty `out` writes nothing.
        writeFile(deployDir + "/uitester/" + name, "import sys\nsys.stdout.write(" + QJsonDocument(QJsonArray{QString::fromUtf8(out)}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ")\n");
    }
    static void fakeProbe(const QString& deployDir, bool trusted)
    {
        // The probe prints one JSON object; its accessibilityTrusted flag decides, in desktopMenu,
        // whether the director lists apps or asks for permission.
        writeFile(deployDir + "/uitester/elemscan",
                  QByteArray("#!/bin/sh\necho '{\"ok\":true,\"accessibilityTrusted\":") + (trusted ? "true" : "false") + "}'\n", true);
    }

private slots:
    void initTestCase()
    {
        // Set before any ProjectDirector is built. openGuard_data reads the same variable back to
        // build its expected paths.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        m_project = m_home.path() + "/proj";
        QDir().mkpath(m_project);
    }
    // A fresh platform per test means folderWatchers(), the pasteboard text and the opened URLs
    // reflect only the current test. watchFollowsTheProject relies on the watcher list starting
    // empty.
    void init() { FakePlatform::installFresh(); }

    // Each row gives fix, deep, session and worker, plus the exact list expected. That list is the
    // path, --qa-fix or --qa, --qa-depth deep or fast, then --resume with the session only when
    // one is set, then --worker.
    void projectCheckArgs_data()
    {
        QTest::addColumn<bool>("fix");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("check, fast, fresh") << false << false << "" << "claude"
                                            << QStringList{"/p", "--qa", "--qa-depth", "fast", "--worker", "claude"};
        QTest::newRow("fix, deep, resumed") << true << true << "s1" << "claude"
                                            << QStringList{"/p", "--qa-fix", "--qa-depth", "deep", "--resume", "s1", "--worker", "claude"};
        QTest::newRow("check, deep, qwen") << false << true << "" << "qwen"
                                           << QStringList{"/p", "--qa", "--qa-depth", "deep", "--worker", "qwen"};
        QTest::newRow("fix, fast, resumed qwen") << true << false << "abc" << "qwen"
                                                 << QStringList{"/p", "--qa-fix", "--qa-depth", "fast", "--resume", "abc", "--worker", "qwen"};
    }
    void projectCheckArgs()
    {
        QFETCH(bool, fix);
        QFETCH(bool, deep);
        QFETCH(QString, session);
        QFETCH(QString, worker);
        QFETCH(QStringList, args);
        DProject p = DProject::create("/p", worker);
        // Rows with an empty session leave the id as create() set it, and their expected list has
        // no --resume pair.
        if (!session.isEmpty())
            p.sessionId = session;
        QCOMPARE(QaArgs::projectCheck(p, fix, deep), args);
    }

    // Two refusals: with no project, runQA only alerts. While a run is marked in progress, each of
    // the four entry points answers with the same busy bubble, hence four identical lines.
    void runQARefusals()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path() + "/deploy");
        d.runQA(false);
        QCOMPARE(view.take(), QStringList{"alert: 先选个项目文件夹。"});
        d.addProject(m_project);
        // Marks a run in progress without starting any process, so the calls below can only
        // refuse.
        d.setRunning(true);
        // Discards what adding the project logged, so only the refusals are compared.
        view.take();
        d.runQA(true);
        d.onTestDesktopApp();
        d.onTestPhoneApp();
        d.startUITest("mac", {"--mac-bundle", "x"}, "x");
        QCOMPARE(view.take(), QStringList(4, "bubble director: 我还在忙上一件事,等做完再测哈。"));
        d.setRunning(false);
    }

    // The whole path: the depth control, the engine's arguments, its events, the end of the run.
    void runQAReachesTheEngine()
    {
        QTemporaryDir deploy;
        // This director.py echoes its own arguments back as one say event, so the bubble shows the
        // engine's command line exactly.
        writeFile(deploy.path() + "/director.py",
                  "import json, sys\nprint(json.dumps({'kind': 'say', 'text': ' '.join(sys.argv[1:])}))\n");
        RecordingView view;
        ProjectDirector d(view, deploy.path());
        d.addProject(m_project);
        d.activeProject()->sessionId = "sess";
        d.setQaDeep(true);
        view.take();
        d.runQA(true);
        // "running 1" and the fix-mode bubble are logged synchronously inside runQA, before the
        // child prints anything.
        QCOMPARE(view.take(), (QStringList{"running 1", "bubble director: 好,我让工程师照体检报告修到能用(会用到你的编程额度)…"}));
        // Waits up to 30 s for the child to exit, leaving room for a slow interpreter start.
        QTRY_VERIFY_WITH_TIMEOUT(view.log.contains("running 0"), 30000);
        // The echoed line combines the project path, --qa-fix from runQA(true), deep from
        // setQaDeep, the session set above and the worker the project got by default.
        QCOMPARE(view.take(), (QStringList{"bubble director: " + m_project + " --qa-fix --qa-depth deep --resume sess --worker claude", "running 0"}));
    }

    // Rows vary the platform, the target flags and whether that platform's results file already
    // exists. The android row, with no target, checks that nothing is inserted between the
    // platform and --press.
    void uiTestArgs_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QStringList>("target");
        QTest::addColumn<bool>("previous");
        QTest::newRow("desktop, first run") << "mac" << QStringList{"--mac-bundle", "Gedit"} << false;
        QTest::newRow("desktop, results of a run before") << "mac" << QStringList{"--mac-bundle", "Gedit"} << true;
        QTest::newRow("android, no target") << "android" << QStringList{} << true;
        QTest::newRow("ios") << "ios" << QStringList{"--ios-bundle", "b", "--udid", "u"} << false;
    }
    void uiTestArgs()
    {
        QFETCH(QString, platform);
        QFETCH(QStringList, target);
        QFETCH(bool, previous);
        QTemporaryDir dir;
        // Each platform has its own results file, last_<platform>.json, inside the test folder.
        const QString results = dir.path() + "/last_" + platform + ".json";
        // Another platform's results never count.
        writeFile(dir.path() + "/last_other.json", "{}");
        if (previous)
            writeFile(results, "{}");
        // Expected order: interpreter, driver under <deploy>/uitester, platform, target flags,
        // --press, --fill, display name, screenshot folder, report path and save path.
        QStringList want{"python3", "/d/uitester/uitest_driver.py", "--platform", platform};
        want << target << "--press" << "--fill" << "--name" << "名字" << "--shot-dir" << dir.path() << "--report"
             << dir.path() + "/UI体检报告.md" << "--save" << results;
        // --prev points at the same results file and is appended only when that file existed
        // before the call, as in the second row.
        if (previous)
            want << "--prev" << results;
        // "/d" need not exist, because only the argument list is compared.
        QCOMPARE(QaArgs::uiTest("/d", platform, target, "名字", dir.path()), want);
    }

    // The driver is started with the test folder made, no input pipe, and "--prev" once results exist.
    void startUITestRunsTheDriver()
    {
        QTemporaryDir deploy;
        // The script reads stdin to its end, so it prints stdin_empty=True only when its input is
        // empty or closed. It also writes the --save file, so the second start finds results and
        // should pass --prev.
        writeFile(deploy.path() + "/uitester/uitest_driver.py",
                  "import json, sys\n"
                  "stdin_empty = sys.stdin.read() == ''\n"
                  "args = sys.argv[1:]\n"
                  "save = args[args.index('--save') + 1]\n"
                  "open(save, 'w').write('{}')\n"
                  "print(json.dumps({'kind': 'say', 'text': 'prev=%s stdin_empty=%s' % ('--prev' in args, stdin_empty)}))\n"
                  "print(json.dumps({'kind': 'done', 'ok': True, 'text': '完'}))\n");
        RecordingView view;
        ProjectDirector d(view, deploy.path());
        // Removes results left by earlier tests, so the first pass sees none and prints
        // prev=False.
        QFile::remove(QaArgs::resultsPath(QaArgs::testDir(), "mac"));
        // Two passes; the strings match how Python prints the booleans.
        for (const char* prev : {"False", "True"}) {
            view.take();
            d.startUITest("mac", {"--mac-bundle", "Gedit"}, "Gedit");
            // The test folder exists as soon as startUITest returns, before the child has
            // finished.
            QVERIFY(QFileInfo(QaArgs::testDir()).isDir());
            QTRY_VERIFY_WITH_TIMEOUT(view.log.contains("running 0"), 30000);
            QVERIFY2(view.log.contains(QString("bubble director: prev=%1 stdin_empty=True").arg(prev)), qPrintable(view.log.join('\n')));
        }
    }

    // Matching is by containment with a fixed precedence. Any text containing 致命 is red, even
    // "严重致命". Otherwise text containing 严重 is orange, 一般 is yellow, and anything else, including
    // an empty string, is grey.
    void severityAndBadge_data()
    {
        QTest::addColumn<QString>("severity");
        QTest::addColumn<int>("colour");
        QTest::newRow("致命") << "致命" << int(QaReport::Colour::Red);
        QTest::newRow("contains 致命 and 严重") << "严重致命" << int(QaReport::Colour::Red);
        QTest::newRow("严重") << "很严重" << int(QaReport::Colour::Orange);
        QTest::newRow("一般") << "一般" << int(QaReport::Colour::Yellow);
        QTest::newRow("other") << "轻微" << int(QaReport::Colour::Grey);
        QTest::newRow("empty") << "" << int(QaReport::Colour::Grey);
    }
    void severityAndBadge()
    {
        QFETCH(QString, severity);
        QFETCH(int, colour);
        QCOMPARE(int(QaReport::severityColour(severity)), colour);
    }

    void badge()
    {
        // A zero count shows the bare label, and positive counts follow it in parentheses.
        QCOMPARE(QaReport::badge(0), QString("🩺 体检"));
        QCOMPARE(QaReport::badge(1), QString("🩺 体检(1)"));
        QCOMPARE(QaReport::badge(12), QString("🩺 体检(12)"));
        // A new check takes the count off the tab.
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_project);
        // Each qa_item event adds one to the count shown on the tab.
        d.handleEvent(R"({"kind":"qa_item","problem":{"desc":"a"}})");
        d.handleEvent(R"({"kind":"qa_item","problem":{"desc":"b"}})");
        QCOMPARE(view.tabTitle, QString("🩺 体检(2)"));
        // qa_start resets the count, so the title loses its parentheses.
        d.handleEvent(R"({"kind":"qa_start"})");
        QCOMPARE(view.tabTitle, QString("🩺 体检"));
    }

    // In these rows the title is ✅ or 🩺 followed by the text, depending on ok. The progress line
    // "已修 fixed / 共 fixed+remaining" appears only when that sum is above zero; for example, 2
    // fixed and 1 left gives 2 / 3. The coverage line appears only for non-empty coverage. The
    // copy, fix and report buttons follow paste, canFix and report respectively.
    void summary_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("coverage");
        QTest::addColumn<bool>("canFix");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<int>("fixed");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<bool>("report");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("buttons");
        QTest::newRow("all fine, nothing else") << true << "" << false << 0 << 0 << false << false << "✅ 好了" << QStringList{} << "";
        QTest::newRow("problems left, fixable") << false << "8/10 个按钮" << true << 3 << 0 << true << true << "🩺 好了"
                                                << QStringList{"能用程度（已修 0 / 共 3 处硬问题）", "覆盖：8/10 个按钮"} << "copy fix report";
        QTest::newRow("all repaired") << true << "" << false << 0 << 2 << false << true << "✅ 好了"
                                      << QStringList{"能用程度（已修 2 / 共 2 处硬问题）"} << "report";
        QTest::newRow("some repaired, some left") << false << "" << true << 1 << 2 << true << false << "🩺 好了"
                                                  << QStringList{"能用程度（已修 2 / 共 3 处硬问题）"} << "copy fix";
        QTest::newRow("not ok, nothing counted") << false << "全部" << false << 0 << 0 << false << false << "🩺 好了"
                                                 << QStringList{"覆盖：全部"} << "";
    }
    void summary()
    {
        QFETCH(bool, ok);
        QFETCH(QString, coverage);
        QFETCH(bool, canFix);
        QFETCH(int, remaining);
        QFETCH(int, fixed);
        QFETCH(bool, paste);
        QFETCH(bool, report);
        QFETCH(QString, title);
        QFETCH(QStringList, lines);
        QFETCH(QString, buttons);
        // Arguments in order: ok, the text after the icon, coverage, canFix, remaining, fixed,
        // paste and report.
        const QaReport::Summary s = QaReport::summary(ok, "好了", coverage, canFix, remaining, fixed, paste, report);
        QCOMPARE(s.title, title);
        QCOMPARE(s.lines, lines);
        QStringList b;
        if (s.copyButton) b << "copy";
        if (s.fixButton) b << "fix";
        if (s.reportButton) b << "report";
        QCOMPARE(b.join(' '), buttons);
        // The border depends on ok alone: green when ok, orange otherwise.
        QCOMPARE(s.border, ok ? QaReport::Colour::Green : QaReport::Colour::Orange);
    }

    // The events of a check feed the summary: fixed count, paste message, report path.
    void summaryFromEvents()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_project);
        d.handleEvent(R"({"kind":"qa_start"})");
        // One qa_update with status fixed raises the fixed count to 1.
        d.handleEvent(R"({"kind":"qa_update","status":"fixed","desc":"a"})");
        d.handleEvent(R"({"kind":"paste","text":"给 AI 的话"})");
        d.handleEvent(R"({"kind":"qa_report","path":"/r.md"})");
        // count 2 becomes the remaining problems, so the line reads 1 fixed of 1+2 = 3. The
        // earlier paste and qa_report events supply the copy and report buttons.
        d.handleEvent(R"({"kind":"qa_done","ok":false,"text":"还有问题","count":2})");
        QCOMPARE(view.summaries.size(), 1);
        const QaReport::Summary& s = view.summaries.first();
        QCOMPARE(s.lines, QStringList{"能用程度（已修 1 / 共 3 处硬问题）"});
        QVERIFY(s.copyButton && s.fixButton && s.reportButton);
    }

    // The driver's own lines, as it prints them, for a target with a planted crash and then for
    // the same target without it: the window ends with a problem card and a badge, then with
    // a passing summary that has neither, and nothing of the first run carried into the second.
    void driverRunsFeedTheReport()
    {
        QTemporaryDir deploy;
        // The real test-folder report path under TAVI_HOME, so the paste text and report events
        // name the same file the director would open.
        const QString report = QaArgs::reportPath(QaArgs::testDir());
        const QString name = "targetapp  (targetapp)";
        const QString crash = "点「Break」后 App 闪退了";
        const QString coverage = "点了 2/2 个按钮,填了 1/1 个输入框,截图 3 张(App 闪退,后面的没法测了)";
        using O = QJsonObject;
        // One run's driver output and everything it should produce: the tab badge, the filtered
        // log lines in order, and the summary's title, lines and buttons.
        struct Run {
            QJsonArray events;
            QString badge;
            QStringList shown;  // rows of the test tab and messages, in order
            QString title;
            QStringList summaryLines;
            QString buttons;
        };
        const QString found = "「" + name + "」体检发现 1 个问题";
        const QString passed = "「" + name + "」体检通过,没发现问题,修好了 1 处";
        // The first run reports one fatal crash, so it gets a red problem card, badge (1) and all
        // three buttons. The second run reports that crash fixed and passes, which resets the
        // badge and leaves only the report button.
        const QList<Run> runs{
            {{O{{"kind", "qa_start"}, {"type", "桌面 App"}},
              O{{"kind", "qa_item"}, {"problem", QJsonObject{{"severity", "致命"}, {"dim", "稳定性"}, {"desc", crash}}}},
              O{{"kind", "qa_report"}, {"path", report}},
              O{{"kind", "paste"}, {"text", "请帮我修「" + name + "」的这些问题(自动 UI 体检发现的):\n1. 【致命·稳定性】" + crash + "\n完整报告:" + report}},
              O{{"kind", "qa_done"}, {"ok", false}, {"text", found}, {"coverage", coverage}, {"count", 1}, {"remaining", QJsonArray{crash}}},
              O{{"kind", "done"}, {"ok", false}, {"text", found}}},
             "🩺 体检(1)",
             {"tests: 🩺 正在体检(桌面 App)…", QString("problem %1: 【致命·稳定性】").arg(int(QaReport::Colour::Red)) + crash,
              "summary: 🩺 " + found, "bubble director: 🩺 " + found + "（详见右边「体检」面板）", "bubble director: " + found,
              "feed: × 这步没完成"},
             "🩺 " + found,
             {"能用程度（已修 0 / 共 1 处硬问题）", "覆盖：" + coverage},
             "copy fix report"},
            {{O{{"kind", "qa_start"}, {"type", "桌面 App"}},
              O{{"kind", "qa_update"}, {"status", "fixed"}, {"desc", crash}},
              O{{"kind", "qa_report"}, {"path", report}},
              O{{"kind", "qa_done"}, {"ok", true}, {"text", passed}, {"coverage", "点了 1/1 个按钮,填了 1/1 个输入框,截图 2 张"}, {"count", 0},
                    {"remaining", QJsonArray{}}},
              O{{"kind", "done"}, {"ok", true}, {"text", passed}}},
             "🩺 体检",
             {"tests: 🩺 正在体检(桌面 App)…", "test1: ✅ 修好了:" + crash, "summary: ✅ " + passed,
              "bubble director: 🩺 " + passed + "（详见右边「体检」面板）", "bubble director: " + passed, "feed: ✓ 这步完成"},
             "✅ " + passed,
             {"能用程度（已修 1 / 共 1 处硬问题）", "覆盖：点了 1/1 个按钮,填了 1/1 个输入框,截图 2 张"},
             "report"},
        };
        RecordingView view;
        // One director serves both runs, so any count, paste text or problem kept from the first
        // run would show up in the second run's comparisons.
        ProjectDirector d(view, deploy.path());
        for (const Run& run : runs) {
            // A stand-in driver that prints the events the way the real one does: json.dumps with
            // its default separators, the text unescaped, flushed line by line.
            writeFile(deploy.path() + "/uitester/uitest_driver.py",
                      "import json, sys\n"
                      "for o in json.loads(" + QJsonDocument(QJsonArray{QString::fromUtf8(QJsonDocument(run.events).toJson(QJsonDocument::Compact))})
                                                   .toJson(QJsonDocument::Compact).mid(1).chopped(1) + "):\n"
                      "    sys.stdout.write(json.dumps(o, ensure_ascii=False) + '\\n')\n"
                      "    sys.stdout.flush()\n");
            view.take();
            // Summaries are cleared by hand because take() clears only the log.
            view.summaries.clear();
            d.pickDesktopApp({name, "mac", {"--mac-bundle", "targetapp"}, name, false});
            // pickDesktopApp starts the driver at once, so running() is already true when it
            // returns.
            QVERIFY(d.running());
            QTRY_VERIFY_WITH_TIMEOUT(!d.running(), 30000);
            QStringList shown;
            // Keeps test-tab rows, problem cards, summaries and feed rows, plus every bubble
            // except those containing 跑起来. Running lines and other output are dropped.
            for (const QString& l : view.take())
                if (l.startsWith("tests:") || l.startsWith("problem") || l.startsWith("test") || l.startsWith("summary")
                    || l.startsWith("feed") || (l.startsWith("bubble") && !l.contains("跑起来")))
                    shown << l;
            QCOMPARE(shown, run.shown);
            QCOMPARE(view.tabTitle, run.badge);
            QCOMPARE(view.summaries.size(), 1);
            const QaReport::Summary& s = view.summaries.first();
            QCOMPARE(s.title, run.title);
            QCOMPARE(s.lines, run.summaryLines);
            QStringList b;
            if (s.copyButton) b << "copy";
            if (s.fixButton) b << "fix";
            if (s.reportButton) b << "report";
            QCOMPARE(b.join(' '), run.buttons);
        }
    }

    // Only apps whose bundleId is a non-empty string are kept, titled "name  (bundleId)" with two
    // spaces. Broken JSON, empty output or any unexpected shape yields an empty list rather than
    // an error.
    void listings_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("two apps, one without id") << QByteArray(R"({"apps":[{"name":"文本编辑器","bundleId":"Gedit"},{"name":"x","bundleId":""},{"name":"Calc","bundleId":"Gnome-calculator"}]})")
                                                  << QStringList{"文本编辑器  (Gedit)", "Calc  (Gnome-calculator)"};
        QTest::newRow("broken JSON") << QByteArray(R"({"apps":[{"name":"a")") << QStringList{};
        QTest::newRow("nothing printed") << QByteArray() << QStringList{};
        QTest::newRow("apps not an array") << QByteArray(R"({"apps":{"name":"a","bundleId":"b"}})") << QStringList{};
        QTest::newRow("an array, not an object") << QByteArray(R"([{"name":"a","bundleId":"b"}])") << QStringList{};
        QTest::newRow("id of another type") << QByteArray(R"({"apps":[{"name":"a","bundleId":7}]})") << QStringList{};
    }
    void listings()
    {
        QFETCH(QByteArray, out);
        QFETCH(QStringList, titles);
        QStringList got;
        // Every listed app becomes a mac target whose arguments start with --mac-bundle and whose
        // name equals its title.
        for (const QaTarget& t : QaListing::desktopApps(out)) {
            got << t.title;
            QCOMPARE(t.platform, QString("mac"));
            QCOMPARE(t.target.value(0), QString("--mac-bundle"));
            QCOMPARE(t.name, t.title);
        }
        QCOMPARE(got, titles);
    }

    void phoneListings()
    {
        // Ready as soon as any device has state "device"; offline and unauthorized devices do not
        // count, and non-JSON text gives false.
        QVERIFY(QaListing::androidReady(R"({"devices":[{"serial":"a","state":"offline"},{"serial":"b","state":"device"}]})"));
        QVERIFY(!QaListing::androidReady(R"({"devices":[{"serial":"a","state":"unauthorized"}]})"));
        QVERIFY(!QaListing::androidReady("adb: not found"));
        // The first booted target wins, so "2" is returned rather than "3".
        QCOMPARE(QaListing::iosBootedUdid(R"({"targets":[{"udid":"1","state":"shutdown"},{"udid":"2","state":"booted"},{"udid":"3","state":"booted"}]})").value_or(""),
                 QString("2"));
        // No booted target gives an empty optional.
        QVERIFY(!QaListing::iosBootedUdid(R"({"targets":[]})"));
        // The system app and the user app with an empty bundle id are dropped. A second entry
        // titled 🍎 iOS:设置 still follows the one kept user app, which is marked with a separator
        // before it.
        const QList<QaTarget> apps = QaListing::iosApps(
            R"({"apps":[{"bundle_id":"com.a","name":"A","install_type":"user"},{"bundle_id":"com.sys","name":"S","install_type":"system"},{"bundle_id":"","name":"E","install_type":"user"}]})", "U");
        QCOMPARE(apps.size(), 2);
        QCOMPARE(apps.at(0).title, QString("🍎 iOS:A"));
        QCOMPARE(apps.at(0).target, (QStringList{"--ios-bundle", "com.a", "--udid", "U"}));
        QCOMPARE(apps.at(1).title, QString("🍎 iOS:设置"));
        QVERIFY(apps.at(0).separatorBefore);
    }

    // The menus come from the scripts' output, read off the main thread.
    void desktopMenu_data()
    {
        // The untrusted row gets the permission bubble even though its listing holds an app.
        // Broken JSON and an empty list both lead to the same alert.
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("apps");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two apps") << true << QByteArray(R"({"apps":[{"name":"A","bundleId":"a"},{"name":"B","bundleId":"b"}]})") << "menu 2";
        QTest::newRow("broken JSON") << true << QByteArray("{oops") << "alert: 没列到在运行的 App(或「辅助功能」权限还没生效:系统设置→隐私与安全性→辅助功能,把「音豆」勾上后重点一次)。";
        QTest::newRow("no apps") << true << QByteArray(R"({"apps":[]})") << "alert: 没列到在运行的 App(或「辅助功能」权限还没生效:系统设置→隐私与安全性→辅助功能,把「音豆」勾上后重点一次)。";
        QTest::newRow("not permitted") << false << QByteArray(R"({"apps":[{"name":"A","bundleId":"a"}]})")
                                       << "bubble director: 测桌面 App 需要一次性授权「辅助功能」(这样我才能读别的 App 的界面来检测)。\n"
                                          "刚弹出的框点「打开系统设置」→ 在 辅助功能 列表里把「音豆」打开 ✅,然后再点一次「🖥 测桌面 App」就行。授权一次,以后不用再弄。";
    }
    void desktopMenu()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArray, apps);
        QFETCH(QString, shown);
        QTemporaryDir deploy;
        fakeProbe(deploy.path(), trusted);
        fakeTool(deploy.path(), "ax_mac.py", apps);
        RecordingView view;
        ProjectDirector d(view, deploy.path());
        d.onTestDesktopApp();
        // Nothing is shown before the tools answered: they never run on the main thread.
        QVERIFY(view.log.isEmpty());
        // The answer arrives later through the event loop, which QTRY keeps spinning while it
        // polls.
        QTRY_VERIFY_WITH_TIMEOUT(!view.log.isEmpty(), 30000);
        QCOMPARE(view.take(), QStringList{shown});
    }

    void phoneMenu_data()
    {
        QTest::addColumn<QByteArray>("devices");
        QTest::addColumn<QByteArray>("targets");
        QTest::addColumn<QStringList>("titles");
        // Android output with one ready device and iOS output with no targets give exactly one
        // Android entry.
        QTest::newRow("android only") << QByteArray(R"({"devices":[{"state":"device"}]})") << QByteArray("{}")
                                      << QStringList{"🤖 安卓:测手机当前屏上的 App"};
        // Broken Android output is ignored. The booted simulator U1 leads to an apps query for U1,
        // whose one user app is followed by the extra iOS entry.
        QTest::newRow("ios simulator") << QByteArray("broken") << QByteArray(R"({"targets":[{"udid":"U1","state":"booted"}]})")
                                       << QStringList{"🍎 iOS:A", "🍎 iOS:设置"};
        QTest::newRow("nothing") << QByteArray("") << QByteArray("[]") << QStringList{};
    }
    void phoneMenu()
    {
        QFETCH(QByteArray, devices);
        QFETCH(QByteArray, targets);
        QFETCH(QStringList, titles);
        QTemporaryDir deploy;
        fakeTool(deploy.path(), "ax_android.py", devices);
        // The script answers "targets" with the row's bytes and answers "apps --udid U1" with one
        // user app. Any other arguments print nothing.
        writeFile(deploy.path() + "/uitester/ax_ios.py",
                  "import sys\n"
                  "if sys.argv[1] == 'targets':\n    sys.stdout.write(" + QJsonDocument(QJsonArray{QString::fromUtf8(targets)}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ")\n"
                  "elif sys.argv[1:] == ['apps', '--udid', 'U1']:\n    print('{\"apps\":[{\"bundle_id\":\"com.a\",\"name\":\"A\",\"install_type\":\"user\"}]}')\n");
        RecordingView view;
        ProjectDirector d(view, deploy.path());
        d.onTestPhoneApp();
        QTRY_VERIFY_WITH_TIMEOUT(!view.log.isEmpty(), 30000);
        // An empty title list means neither phone kind was found, so the only output expected is
        // the no-phone alert.
        if (titles.isEmpty()) {
            QCOMPARE(view.take(), QStringList{"alert: 没连到手机:安卓要开 USB 调试或开模拟器;iOS 要先 `xcrun simctl boot` 一个模拟器并装好 idb。"});
            return;
        }
        QStringList got;
        for (const QaTarget& t : view.targets)
            got << t.title;
        QCOMPARE(got, titles);
    }

    // A listing that hangs is given up on; the main thread never waited for it.
    void hungListing()
    {
        QTemporaryDir deploy;
        // The listing sleeps 600 s, much longer than kUiToolMs, so only the director's own timeout
        // can end the wait.
        writeFile(deploy.path() + "/uitester/ax_android.py", "import time\ntime.sleep(600)\n");
        RecordingView view;
        ProjectDirector d(view, deploy.path());
        d.onTestPhoneApp();
        // An empty log right after the call shows onTestPhoneApp returned without waiting for the
        // listing.
        QVERIFY(view.log.isEmpty());
        // The wait allows kUiToolMs plus 30 s of margin for the kill and the alert to arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!view.log.isEmpty(), ProjectDirector::kUiToolMs + 30000);
        QVERIFY(view.take().value(0).startsWith("alert: 没连到手机"));
    }

    void openGuard_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("folderToo");
        QTest::addColumn<bool>("allowed");
        // The canonical path, so the rows match the canonical roots openGuard builds from the same
        // temporary home.
        const QString home = QDir(qEnvironmentVariable("TAVI_HOME")).canonicalPath();
        // A path is allowed only if it is absolute, exists, lies inside one of the two roots after
        // resolving ".." and links, and is a file. Folders count only when folderToo is set. The
        // device row is refused even with folderToo.
        QTest::newRow("report in the test folder") << home + "/.config/auto-iterate/uitest/UI体检报告.md" << false << true;
        QTest::newRow("page in the project") << home + "/proj/site/index.html" << false << true;
        QTest::newRow("the project folder, as a page") << home + "/proj" << true << true;
        QTest::newRow("a folder, as a report") << home + "/proj/site" << false << false;
        QTest::newRow("outside both") << home + "/secret.txt" << false << false;
        QTest::newRow("climbing out with ..") << home + "/proj/../secret.txt" << false << false;
        QTest::newRow("link inside pointing out") << home + "/proj/link.html" << false << false;
        QTest::newRow("missing") << home + "/proj/none.html" << false << false;
        QTest::newRow("relative") << "proj/site/index.html" << false << false;
        QTest::newRow("a sibling sharing the prefix") << home + "/proj2/a.html" << false << false;
        QTest::newRow("a device") << "/dev/null" << true << false;
    }
    void openGuard()
    {
        QFETCH(QString, path);
        QFETCH(bool, folderToo);
        QFETCH(bool, allowed);
        const QString home = QDir(m_home.path()).canonicalPath();
        // The files are written for every row; Truncate makes rewriting them harmless.
        writeFile(home + "/.config/auto-iterate/uitest/UI体检报告.md", "# r");
        writeFile(home + "/proj/site/index.html", "<p>");
        writeFile(home + "/secret.txt", "s");
        writeFile(home + "/proj2/a.html", "s");
        // The link sits inside the project but points at a file outside both roots.
        QFile::link(home + "/secret.txt", home + "/proj/link.html");
        const QStringList roots{home + "/proj", home + "/.config/auto-iterate/uitest"};
        QString why;
        // The optional holds a value exactly when the path is allowed.
        QCOMPARE(EnginePathGuard::check(path, roots, folderToo, &why).has_value(), allowed);
        // The reason text is filled exactly when the path is refused.
        QCOMPARE(why.isEmpty(), allowed);
    }

    void openReportAndCopy()
    {
        writeFile(m_home.path() + "/outside.md", "x");
        writeFile(QaArgs::reportPath(QaArgs::testDir()), "# r");
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_project);
        FakeWorkspace& ws = FakePlatform::installed().workspace();
        // A qa_report event naming a file outside the allowed roots; opening it must not reach the
        // workspace.
        d.handleEvent(QString(R"({"kind":"qa_report","path":"%1"})").arg(m_home.path() + "/outside.md"));
        view.take();
        d.onOpenQAReport();
        QVERIFY(ws.m_opened.isEmpty());
        // The refusal surfaces as a warning feed row.
        QVERIFY(view.take().value(0).startsWith("feed!: ⚠️ 没打开"));
        // The report inside the test folder passes the guard and is opened exactly once.
        d.handleEvent(QString(R"({"kind":"qa_report","path":"%1"})").arg(QaArgs::reportPath(QaArgs::testDir())));
        d.onOpenQAReport();
        QCOMPARE(ws.m_opened.size(), 1);
        QCOMPARE(QFileInfo(ws.m_opened.first().toLocalFile()).fileName(), QString("UI体检报告.md"));

        d.handleEvent(R"({"kind":"paste","text":"请修:按钮没反应"})");
        view.take();
        // onCopyForAI copies the text of the last paste event as it stands, then adds one
        // confirming bubble.
        d.onCopyForAI();
        QCOMPARE(FakePlatform::installed().pasteboard().text(), QString("请修:按钮没反应"));
        QCOMPARE(view.take(), QStringList{"bubble director: 已复制 ✅ 切回你的 AI 工具(VSCode/终端/Codex…),粘贴(⌘V)发给它就行。它改完回来点「🩺 体检」我再帮你测。"});
    }

    void openCheck()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.onOpenCheck();
        // Without a project, onOpenCheck shows exactly one line.
        QCOMPARE(view.take().size(), 1);
        d.addProject(m_project);
        view.take();
        d.onOpenCheck();
        // With a project, nothing is added to the log.
        QVERIFY(view.take().isEmpty());
    }

    // Re-test with the fake watcher and a clock of the test's own.
    void retestDebounce()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path() + "/deploy");
        qint64 now = 1000000;
        // The injected clock replaces wall time, so each `now +=` below moves the debounce
        // exactly.
        d.setClock([&now] { return now; });
        d.addProject(m_project);
        d.onAutoRetestToggle(true);
        // Switching on creates a watcher through the fake platform; last() is that new watcher.
        FakeFolderWatcher* w = FakePlatform::installed().folderWatchers().last();
        QVERIFY(w->isWatching());
        QCOMPARE(w->m_root, m_project);
        view.take();
        // Two saves 2 s apart: one re-test, 3 s after the second.
        w->report({m_project + "/main.py"});
        now += 2000;
        w->report({m_project + "/main.py"});
        now += 1000;
        // At 1003000, 1 s after the second save, the re-test is pending but not started.
        // retestTick has to be called by hand because no timer runs here.
        d.retestTick();
        QVERIFY(view.take().isEmpty());
        QVERIFY(d.retestPending());
        now += 2000;
        // At 1005000, 3 s after the last save, the tick starts the re-test and clears the pending
        // flag.
        d.retestTick();
        QCOMPARE(view.log.count("feed: 🔄 检测到你改了文件,自动帮你重测…"), 1);
        QVERIFY(d.running());
        QVERIFY(!d.retestPending());
        // A save during the run is ignored, not queued.
        w->report({m_project + "/main.py"});
        QVERIFY(!d.retestPending());
        d.setRunning(false);
        // Nor is one the watcher gathered during the run and reports just after it.
        now += 1000;
        // This save falls 1000 ms after the run ended, inside the kRunEchoMs window, so it is
        // dropped.
        w->report({m_project + "/main.py"});
        QVERIFY(!d.retestPending());
        now += ProjectDirector::kRunEchoMs;
        // kRunEchoMs later the window has passed, and the same save counts again.
        w->report({m_project + "/main.py"});
        QVERIFY(d.retestPending());
        // Switched off: the watch and the pending re-test go.
        d.onAutoRetestToggle(false);
        QVERIFY(!d.retestPending());
        QVERIFY(!w->isWatching());
    }

    void retestIgnores_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("triggers");
        QTest::newRow("the acceptance report") << "/验收报告.md" << false;
        QTest::newRow("the director's folder") << "/.tavi/state.json" << false;
        QTest::newRow("git") << "/.git/index" << false;
        QTest::newRow("dependencies") << "/web/node_modules/x/i.js" << false;
        QTest::newRow("bytecode") << "/pkg/__pycache__/m.pyc" << false;
        QTest::newRow("Finder litter") << "/.DS_Store" << false;
        QTest::newRow("source") << "/src/app.py" << true;
        QTest::newRow("a report in a subfolder is not the acceptance report") << "/docs/报告.md" << true;
    }
    void retestIgnores()
    {
        QFETCH(QString, relative);
        QFETCH(bool, triggers);
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        d.addProject(m_project);
        d.onAutoRetestToggle(true);
        FakeFolderWatcher* w = FakePlatform::installed().folderWatchers().last();
        // One reported batch with a single path; whether it sets the pending flag is the row's
        // answer.
        w->report({m_project + relative});
        QCOMPARE(d.retestPending(), triggers);
        // One real change among ignored ones is enough.
        w->report({m_project + "/验收报告.md", m_project + "/index.html"});
        QVERIFY(d.retestPending());
        d.onAutoRetestToggle(false);
    }

    void watchFollowsTheProject()
    {
        RecordingView view;
        ProjectDirector d(view, m_home.path());
        const QString other = m_home.path() + "/other";
        QDir().mkpath(other);
        d.addProject(m_project);
        d.addProject(other);
        d.selectProject(0);
        // No watcher exists until auto re-test is switched on.
        QVERIFY(FakePlatform::installed().folderWatchers().isEmpty());
        d.onAutoRetestToggle(true);
        FakeFolderWatcher* first = FakePlatform::installed().folderWatchers().last();
        first->report({m_project + "/a.py"});
        QVERIFY(d.retestPending());
        // Switching projects stops the old watch, drops its pending re-test and starts a new
        // watcher on the new folder.
        d.selectProject(1);
        QVERIFY(!d.retestPending());
        QVERIFY(!first->isWatching());
        FakeFolderWatcher* second = FakePlatform::installed().folderWatchers().last();
        QCOMPARE(second->m_root, other);
        QVERIFY(second->isWatching());
        // The window closing ends the watch; showing it again resumes it.
        d.onWindowClosed();
        QVERIFY(!second->isWatching());
        // Showing the window starts a watcher on the current project again; last() is checked
        // because it may be a new object.
        d.onWindowShown();
        QCOMPARE(FakePlatform::installed().folderWatchers().last()->m_root, other);
        QVERIFY(FakePlatform::installed().folderWatchers().last()->isWatching());
        // The folder goes away: the watch stops and the feed says so.
        view.take();
        // Losing the root posts one warning feed row and clears any pending re-test.
        FakePlatform::installed().folderWatchers().last()->loseRoot();
        QCOMPARE(view.take(), QStringList{"feed!: ⚠️ 项目文件夹不见了(被删除或移走),自动重测停了。"});
        QVERIFY(!d.retestPending());
    }
};

// Runs the tests with a core application and no GUI; QTRY still processes child-process and timer
// events through its event loop.
QTEST_GUILESS_MAIN(QaRunnerTest)
#include "QaRunnerTest.moc"
