// elemscan's subcommands against a hand-built accessibility tree on the fake platform.
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAccessibleElement.h"
#include "platform/fake/FakeKeySynth.h"
#include "platform/fake/FakeMouseSynth.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeScreenCapture.h"
#include "platform/fake/FakeTrayItems.h"
#include "platform/fake/FakeWorkspace.h"
#include "probe/NodeLister.h"
#include "probe/ProbeArgs.h"
#include "probe/ProbeCommands.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using Element = std::shared_ptr<FakeAccessibleElement>;

namespace {
// The pid that init registers the fake tree and the accessibility app under. Expected "pid" values
// are compared against it.
constexpr qint64 kPid = 4242;
// The error expected when no target option gives a usable value: none given, a --pid that doesn't
// parse or is out of range, or an option with no value after it.
const QString kMissingTarget = QStringLiteral("缺少 --pid / --bundle / --bundle / --app");
// The error every trust-requiring subcommand reports, with exit code 3, while the fake's m_trusted
// is false.
const QString kNoTrust = QStringLiteral("未授予「辅助功能」权限:系统设置→隐私与安全性→辅助功能,勾选运行本工具的程序(终端/调用方)");

// One probe call's result: the single JSON object from its output and the exit code.
struct Run {
    QJsonObject json;
    int exitCode;
};

// Runs the command in-process against Platform::get(), which is the fake that init installed.
// qFatal aborts the whole test binary if the output is not exactly one JSON object.
Run probe(const QStringList& args)
{
    // The list is taken as-is with the subcommand first; there is no program name in front.
    const ProbeResult r = ProbeCommands(ProbeArgs(args), Platform::get()).run();
    // What goes to standard output must be one JSON object and nothing else.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.json(), &err);
    // fromJson also accepts arrays and scalars, so isObject is what enforces "one object".
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("probe output is not one JSON object: %s", r.json().constData());
    return {doc.object(), r.exitCode};
}

// Flattens the tree output depth-first, each parent before its children. A node without "children"
// yields an empty array, which ends the recursion. The size is the number of listed nodes, and the
// order is the listing order.
QStringList pathsOf(const QJsonArray& nodes)
{
    QStringList out;
    for (const QJsonValue& n : nodes) {
        out << n[QStringLiteral("path")].toString();
        out << pathsOf(n[QStringLiteral("children")].toArray());
    }
    return out;
}
} // namespace

// Every test starts from the tree and fake platform that init builds fresh, so changes made to
// elements in one test don't leak into the next.
class ProbeCommandsTest : public QObject {
    Q_OBJECT
    Element m_app, m_window, m_button, m_field, m_text, m_bar;

    // Only valid after init's installFresh. It returns the accessibility fake of whichever
    // platform is currently installed.
    FakeAccessibility& acc() { return FakePlatform::installed().accessibility(); }

private slots:
    // Builds app → window "Main" (path 0). Its children are button "OK" at 0.0, an untitled text
    // field at 0.1 labelled through AXDescription, and static text at 0.2 labelled through
    // AXValue.
    void init()
    {
        FakePlatform& p = FakePlatform::installFresh();
        m_app = std::make_shared<FakeAccessibleElement>();
        m_window = m_app->addChild("AXWindow", "Main");
        // The fractional frame is reported unrounded by tree and winframe. shot truncates it to
        // the region 10,20,300,200.
        m_window->m_frame = QRectF(10.7, 20.2, 300.9, 200.5);
        m_button = m_window->addChild("AXButton", "OK");
        m_button->m_actions = {"AXPress"};
        m_button->m_frame = QRectF(20, 30, 80, 24);
        m_button->m_enabled = true;
        m_field = m_window->addChild("AXTextField");
        m_field->m_attributes.insert("AXDescription", "field");
        m_text = m_window->addChild("AXStaticText");
        m_text->m_attributes.insert("AXValue", "hello");
        // m_text refuses both setting a value and performing actions. These give the failures in
        // the "press refused" row and in settextSetsOrReportsWithoutFailing.
        m_text->m_setValueResult = AXResult::AttributeUnsupported;
        m_text->m_actionResult = AXResult::ActionUnsupported;
        m_app->m_windows = {m_window};
        // winframe and shot use the focused window. windowFrameAndShots resets it to show the
        // fallback to the first entry of m_windows.
        m_app->m_focusedWindow = m_window;

        // Only kPid has a tree. Pids 7 and 9 are used below because nothing is registered for
        // them.
        acc().m_elements.insert(kPid, m_app);
        // Target is known to the accessibility fake. xterm (pid 77) exists only in the workspace
        // list, with no tree. It is used for bundle lookup, activate and statusbar with neither
        // bar.
        acc().m_applications = {RunningApp{"org.tavi.Target", "Target", kPid, true}};
        p.workspace().m_running = {RunningApp{"xterm", "xterm", 77, false}};
    }

    // Every row expects exit code 1. The subcommand name is matched case-sensitively. --bundle is
    // matched exactly and is checked before --app even when it comes later. A path index outside
    // the children fails, and a negative index is not counted from the end.
    void failures_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("exitCode");
        const QString pid = QString::number(kPid);

        QTest::newRow("no subcommand") << QStringList{} << QStringLiteral("用法: elemscan <apps|perm|tree|press|shot> [选项]") << 1;
        QTest::newRow("unknown") << QStringList{"trees"} << QStringLiteral("未知子命令:trees") << 1;
        QTest::newRow("case matters") << QStringList{"Tree", "--pid", pid} << QStringLiteral("未知子命令:Tree") << 1;
        QTest::newRow("no target") << QStringList{"tree"} << kMissingTarget << 1;
        QTest::newRow("pid not a number") << QStringList{"tree", "--pid", "abc"} << kMissingTarget << 1;
        // 4294967296 is 2^32. parseInteger accepts it (see numbers), so it is the target lookup
        // that refuses a pid this large.
        QTest::newRow("pid beyond 32 bits") << QStringList{"tree", "--pid", "4294967296"} << kMissingTarget << 1;
        QTest::newRow("pid with spaces") << QStringList{"tree", "--pid", " 42"} << kMissingTarget << 1;
        QTest::newRow("option last without value") << QStringList{"tree", "--pid"} << kMissingTarget << 1;
        QTest::newRow("unknown bundle") << QStringList{"tree", "--bundle", "org.none"} << QStringLiteral("未找到在运行的 App,bundleId=org.none(请先启动它)") << 1;
        QTest::newRow("bundle is exact") << QStringList{"tree", "--bundle", "org.tavi.target"} << QStringLiteral("未找到在运行的 App,bundleId=org.tavi.target(请先启动它)") << 1;
        QTest::newRow("bundle before app") << QStringList{"tree", "--app", "target", "--bundle", "x"} << QStringLiteral("未找到在运行的 App,bundleId=x(请先启动它)") << 1;
        QTest::newRow("unknown app") << QStringList{"tree", "--app", "Nothing"} << QStringLiteral("未找到在运行的 App,name=Nothing") << 1;
        QTest::newRow("press without path") << QStringList{"press", "--pid", pid} << QStringLiteral("缺少 --path") << 1;
        QTest::newRow("press outside children") << QStringList{"press", "--pid", pid, "--path", "0.4"} << QStringLiteral("路径定位失败:0.4") << 1;
        QTest::newRow("press negative index") << QStringList{"press", "--pid", pid, "--path", "0.-1"} << QStringLiteral("路径定位失败:0.-1") << 1;
        // 0.2 is m_text, whose action result is ActionUnsupported. With no --action the probe
        // tries AXPress and reports the failure.
        QTest::newRow("press refused") << QStringList{"press", "--pid", pid, "--path", "0.2"} << QStringLiteral("AXPerformAction 失败 err=-25206 path=0.2 action=AXPress") << 1;
        // Pid 7 has no registered element, so locating the path fails rather than reporting a
        // missing app.
        QTest::newRow("press unknown pid") << QStringList{"press", "--pid", "7", "--path", "0"} << QStringLiteral("路径定位失败:0") << 1;
        QTest::newRow("settext without path") << QStringList{"settext", "--pid", pid, "--text", "x"} << QStringLiteral("缺少 --path") << 1;
        QTest::newRow("settext nowhere") << QStringList{"settext", "--pid", pid, "--path", "3"} << QStringLiteral("路径定位失败:3") << 1;
        QTest::newRow("shot without out") << QStringList{"shot", "--pid", pid} << QStringLiteral("缺少 --out") << 1;
        QTest::newRow("shot without window") << QStringList{"shot", "--pid", "7", "--out", "/tmp/x.png"} << QStringLiteral("拿不到窗口(App 可能没有可见窗口)") << 1;
        QTest::newRow("winframe without window") << QStringList{"winframe", "--pid", "7"} << QStringLiteral("拿不到窗口 frame(App 可能没有可见窗口)") << 1;
        QTest::newRow("click without y") << QStringList{"click", "--x", "3"} << QStringLiteral("缺少 --x / --y") << 1;
        QTest::newRow("click not a number") << QStringList{"click", "--x", "3", "--y", "abc"} << QStringLiteral("缺少 --x / --y") << 1;
        // "inf" is a number but not a finite one, and it is refused like a missing coordinate.
        QTest::newRow("click not finite") << QStringList{"click", "--x", "inf", "--y", "1"} << QStringLiteral("缺少 --x / --y") << 1;
        QTest::newRow("key without code") << QStringList{"key"} << QStringLiteral("缺 --code(如 Esc=53)") << 1;
        QTest::newRow("key not a number") << QStringList{"key", "--code", "Esc"} << QStringLiteral("缺 --code(如 Esc=53)") << 1;
        // 70000 and -1 both fall outside the accepted key code range, so they give the same error
        // as no code.
        QTest::newRow("key out of range") << QStringList{"key", "--code", "70000"} << QStringLiteral("缺 --code(如 Esc=53)") << 1;
        QTest::newRow("key negative") << QStringList{"key", "--code", "-1"} << QStringLiteral("缺 --code(如 Esc=53)") << 1;
        QTest::newRow("pressstatus without index") << QStringList{"pressstatus", "--pid", pid} << QStringLiteral("缺少 --index") << 1;
        QTest::newRow("pressstatus index not a number") << QStringList{"pressstatus", "--pid", pid, "--index", "1.5"} << QStringLiteral("缺少 --index") << 1;
        // The fake app has neither an extras bar in its tree nor a tray bar for kPid, so even
        // index 0 fails.
        QTest::newRow("pressstatus without bar") << QStringList{"pressstatus", "--pid", pid, "--index", "0"} << QStringLiteral("该 App 没有 AXExtrasMenuBar") << 1;
        QTest::newRow("activate not running") << QStringList{"activate", "--pid", "9"} << QStringLiteral("找不到 pid=9 的运行 App") << 1;
    }

    // size() == 2 pins the output to exactly "ok" and "error". The default of true in toBool(true)
    // makes a missing "ok" fail instead of passing as false.
    void failures()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(int, exitCode);
        const Run r = probe(args);
        QCOMPARE(r.json.value("error").toString(), error);
        QCOMPARE(r.json.value("ok").toBool(true), false);
        QCOMPARE(r.json.size(), 2);
        QCOMPARE(r.exitCode, exitCode);
    }

    // The rows needing trust lack required options or a target. Getting exit 3 rather than 1
    // therefore shows that the permission check comes first. apps and activate work untrusted;
    // activate resolves pid 77 from the workspace list.
    void withoutPermission_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("needsTrust");
        // The permission is checked before options and the target.
        QTest::newRow("tree") << QStringList{"tree"} << true;
        QTest::newRow("press") << QStringList{"press", "--pid", "1"} << true;
        QTest::newRow("shot") << QStringList{"shot"} << true;
        QTest::newRow("statusbar") << QStringList{"statusbar"} << true;
        QTest::newRow("pressstatus") << QStringList{"pressstatus"} << true;
        QTest::newRow("winframe") << QStringList{"winframe"} << true;
        QTest::newRow("click") << QStringList{"click"} << true;
        QTest::newRow("settext") << QStringList{"settext"} << true;
        QTest::newRow("key") << QStringList{"key"} << true;
        QTest::newRow("apps") << QStringList{"apps"} << false;
        QTest::newRow("activate") << QStringList{"activate", "--pid", "77"} << false;
    }

    void withoutPermission()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, needsTrust);
        acc().m_trusted = false;
        const Run r = probe(args);
        if (needsTrust) {
            QCOMPARE(r.exitCode, 3);
            QCOMPARE(r.json.value("error").toString(), kNoTrust);
        } else {
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(r.json.value("ok").toBool(), true);
        }
    }

    // perm answers ok:true either way, but exits 0 only when trusted and 3 when not. m_prompts
    // counts requests. The first call, though given --prompt, makes none because trust is already
    // granted.
    void permReportsAndAsksOnlyWhenTold()
    {
        const Run trusted = probe({"perm", "--prompt"});
        QCOMPARE(trusted.exitCode, 0);
        QCOMPARE(trusted.json, (QJsonObject{{"ok", true}, {"accessibilityTrusted", true}, {"hint", ""}}));
        QCOMPARE(acc().m_prompts, 0);

        acc().m_trusted = false;
        const Run quiet = probe({"perm"});
        QCOMPARE(quiet.exitCode, 3);
        QCOMPARE(quiet.json.value("ok").toBool(), true);
        QCOMPARE(quiet.json.value("accessibilityTrusted").toBool(true), false);
        QCOMPARE(quiet.json.value("hint").toString(), QStringLiteral("去 系统设置→隐私与安全性→辅助功能,把弹出/列表里的本程序勾上"));
        QCOMPARE(acc().m_prompts, 0);

        // A flag counts wherever it stands.
        QCOMPARE(probe({"perm", "--x", "1", "--prompt", "--y"}).exitCode, 3);
        // --prompt is found even after unrelated options and after a valueless --y, and it prompts
        // once because trust is now missing.
        QCOMPARE(acc().m_prompts, 1);
    }

    // A leading plus is allowed. A negative pid nobody has still resolves and is echoed back. An
    // unparsable --pid is skipped so --app decides. --app ignores case, unlike --bundle. The first
    // of repeated options wins. xterm is found by bundle from the workspace list though it has no
    // tree.
    void targetResolution_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("pid as given") << QStringList{"tree", "--pid", "4242"} << kPid;
        QTest::newRow("signed pid") << QStringList{"tree", "--pid", "+4242"} << kPid;
        // tree exits 0 for a pid with no registered element, unlike press and shot, which fail for
        // pid 7.
        QTest::newRow("pid nobody has") << QStringList{"tree", "--pid", "-5"} << qint64(-5);
        QTest::newRow("bad pid falls to app") << QStringList{"tree", "--pid", "x", "--app", "target"} << kPid;
        QTest::newRow("app in another case") << QStringList{"tree", "--app", "TARGET"} << kPid;
        QTest::newRow("bundle") << QStringList{"tree", "--bundle", "org.tavi.Target"} << kPid;
        QTest::newRow("first occurrence counts") << QStringList{"tree", "--pid", "4242", "--pid", "1"} << kPid;
        QTest::newRow("windowed app without tree") << QStringList{"tree", "--bundle", "xterm"} << qint64(77);
    }

    void targetResolution()
    {
        QFETCH(QStringList, args);
        QFETCH(qint64, pid);
        const Run r = probe(args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.value("pid").toInteger(), pid);
    }

    // nodeCount 4 is the window plus its three children. The application root gets no path and is
    // not counted. Top-level indexes start the path, and each deeper level adds ".index".
    void treeListsNodesWithTheirKeys()
    {
        const Run r = probe({"tree", "--pid", "4242"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.value("nodeCount").toInt(), 4);
        QCOMPARE(r.json.value("truncated").toBool(true), false);
        const QJsonArray top = r.json.value("children").toArray();
        QCOMPARE(pathsOf(top), (QStringList{"0", "0.0", "0.1", "0.2"}));
        const QJsonObject window = top.at(0).toObject();
        // Frames are reported with their fractions, as given.
        QCOMPARE(window.value("frame").toObject(), (QJsonObject{{"x", 10.7}, {"y", 20.2}, {"w", 300.9}, {"h", 200.5}}));
        const QJsonArray kids = window.value("children").toArray();
        // The button carries every optional key. The static text has no actions, frame or enabled
        // state, so only path, role and label remain.
        QCOMPARE(kids.at(0).toObject(), (QJsonObject{
            {"path", "0.0"}, {"role", "AXButton"}, {"label", "OK"}, {"actions", QJsonArray{"AXPress"}},
            {"interactive", true}, {"enabled", true}, {"frame", QJsonObject{{"x", 20}, {"y", 30}, {"w", 80}, {"h", 24}}}}));
        // Optional keys are absent rather than empty.
        QCOMPARE(kids.at(2).toObject(), (QJsonObject{{"path", "0.2"}, {"role", "AXStaticText"}, {"label", "hello"}}));
        // The field has no actions yet is still interactive. Its label comes from AXDescription
        // because it has no title.
        QCOMPARE(kids.at(1).toObject().value("interactive").toBool(), true);
        QCOMPARE(kids.at(1).toObject().value("label").toString(), QStringLiteral("field"));
    }

    // An empty role shows as "?" and a missing label as an explicit null. The subrole is reported,
    // and unreadable children leave out the "children" key. An empty AXTitle is passed over, so
    // AXHelp becomes the label. enabled:false is kept, while "interactive" is absent for a plain
    // group, even though its AXRow child is interactive.
    void nodeDetails()
    {
        auto odd = m_window->addChild("");
        odd->m_attributes.insert("AXSubrole", "AXToggle");
        odd->m_actions = {"AXShowMenu", "AXPress"};
        odd->m_childrenUnreadable = true;
        auto blank = m_window->addChild("AXGroup");
        blank->m_attributes.insert("AXTitle", "");
        blank->m_attributes.insert("AXHelp", "help text");
        blank->m_enabled = false;
        blank->addChild("AXRow");

        const QJsonArray kids = probe({"tree", "--pid", "4242"}).json["children"][0]["children"].toArray();
        // Indexes 3 and 4 because addChild appends after the three children that init created.
        const QJsonObject o = kids.at(3).toObject();
        QCOMPARE(o.value("role").toString(), QStringLiteral("?"));
        QCOMPARE(o.value("label"), QJsonValue(QJsonValue::Null));
        QCOMPARE(o.value("subrole").toString(), QStringLiteral("AXToggle"));
        QCOMPARE(o.value("interactive").toBool(), true);
        QVERIFY(!o.contains("children"));
        const QJsonObject b = kids.at(4).toObject();
        QCOMPARE(b.value("label").toString(), QStringLiteral("help text"));
        QCOMPARE(b.value("enabled").toBool(true), false);
        QVERIFY(!b.contains("interactive"));
        QCOMPARE(b["children"][0]["interactive"].toBool(), true);
    }

    // The limit counts code points, not UTF-16 units. An emoji is a surrogate pair, so 80 emoji
    // are 160 QChars, and the cut never splits a pair.
    void labelsAreCutTo80Characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString eighty(80, u'a');
        QTest::newRow("80 kept") << eighty << eighty;
        QTest::newRow("81 cut") << eighty + "b" << eighty;
        QTest::newRow("chinese") << QString(81, QChar(0x4E2D)) << QString(80, QChar(0x4E2D));
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
        QString emoji;
        for (int i = 0; i < 81; ++i)
            emoji += smile;
        QTest::newRow("emoji are whole") << emoji << emoji.left(160);
    }

    // The same cut applies to the tree listing and to the label that press reports.
    void labelsAreCutTo80Characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        m_button->m_attributes.insert("AXTitle", text);
        QCOMPARE(probe({"tree", "--pid", "4242"}).json["children"][0]["children"][0]["label"].toString(), expected);
        QCOMPARE(probe({"press", "--pid", "4242", "--path", "0.0"}).json["label"].toString(), expected);
    }

    // The window, its 3 children and 1300 more make 1304 nodes. Listing stops at exactly 1200 and
    // sets truncated.
    void listingStopsAt1200Nodes()
    {
        for (int i = 0; i < 1300; ++i)
            m_window->addChild("AXStaticText", QString::number(i));
        const Run r = probe({"tree", "--pid", "4242"});
        QCOMPARE(r.json.value("nodeCount").toInt(), 1200);
        QCOMPARE(r.json.value("truncated").toBool(), true);
        QCOMPARE(pathsOf(r.json.value("children").toArray()).size(), 1200);

        // A second window after the limit is not even started.
        m_app->addChild("AXWindow", "Second");
        // The second window sits after the first window's subtree. The limit is already reached by
        // then, so it gets no entry at all.
        QCOMPARE(probe({"tree", "--pid", "4242"}).json.value("children").toArray().size(), 1);
    }

    // The chain has 26 groups below the app, reaching 25 dots in its deepest path. Listing goes no
    // deeper than paths with 18 dots.
    void listingStopsAtDepth18()
    {
        Element e = m_app->addChild("AXGroup");
        for (int i = 0; i < 25; ++i)
            e = e->addChild("AXGroup");
        const QStringList paths = pathsOf(probe({"tree", "--pid", "4242"}).json.value("children").toArray());
        int deepest = 0;
        for (const QString& p : paths)
            deepest = qMax(deepest, int(p.count('.')));
        QCOMPARE(deepest, 18);
    }

    // Paths split on '.'. Empty and non-numeric parts are dropped, and signed parts count. So
    // "0..1", "0.x.2" and "+0.+1" reach 0.1, 0.2 and 0.1, while "x" leaves no index and addresses
    // the application, whose label is empty. The output echoes the path as given.
    void pathsSkipEmptyAndNonNumericParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "0.0" << "OK";
        QTest::newRow("empty part") << "0..1" << "field";
        QTest::newRow("leading dot") << ".0.2" << "hello";
        QTest::newRow("non-numeric part") << "0.x.2" << "hello";
        QTest::newRow("signed index") << "+0.+1" << "field";
        QTest::newRow("nothing numeric is the application") << "x" << "";
    }

    void pathsSkipEmptyAndNonNumericParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, label);
        // m_text is made pressable here so that paths ending at 0.2 succeed.
        m_text->m_actionResult = AXResult::Success;
        const Run r = probe({"press", "--pid", "4242", "--path", path});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.json.value("path").toString(), path);
        QCOMPARE(r.json.value("label").toString(), label);
    }

    // With no --action the probe performs AXPress. --action may come before the target.
    // m_performed records both actions in order.
    void pressPerformsTheAction()
    {
        QCOMPARE(probe({"press", "--pid", "4242", "--path", "0.0"}).json,
                 (QJsonObject{{"ok", true}, {"path", "0.0"}, {"action", "AXPress"}, {"label", "OK"}, {"role", "AXButton"}}));
        QCOMPARE(probe({"press", "--action", "AXShowMenu", "--pid", "4242", "--path", "0.0"}).json.value("action").toString(), QStringLiteral("AXShowMenu"));
        QCOMPARE(m_button->m_performed, (QStringList{"AXPress", "AXShowMenu"}));
    }

    // The probe asks for focus first (one request, true) and then sets AXValue. A missing --text
    // sets an empty value. A refused set gives ok:false with the error but still exits 0.
    void settextSetsOrReportsWithoutFailing()
    {
        const Run ok = probe({"settext", "--pid", "4242", "--path", "0.1", "--text", "你好"});
        QCOMPARE(ok.exitCode, 0);
        QCOMPARE(ok.json, (QJsonObject{{"ok", true}, {"path", "0.1"}, {"set", "你好"}, {"label", "field"}, {"role", "AXTextField"}}));
        QCOMPARE(m_field->m_focusRequests, QList<bool>{true});
        QCOMPARE(m_field->m_attributes.value("AXValue"), QStringLiteral("你好"));

        QCOMPARE(probe({"settext", "--pid", "4242", "--path", "0.1"}).json.value("set").toString(), QString());

        const Run refused = probe({"settext", "--pid", "4242", "--path", "0.2", "--text", "x"});
        QCOMPARE(refused.exitCode, 0);
        QCOMPARE(refused.json, (QJsonObject{{"ok", false}, {"path", "0.2"}, {"error", "该控件不支持 AXValue 设值 err=-25205(非崩溃,跳过)"}}));
    }

    // Without an extras bar: ok, an empty list and a note, exit 0. The second item has an empty
    // role and no actions, so it shows "?", a null label and []. Its press fails, so the probe
    // clicks the frame centre, 100+30/2=115 and 0+22/2=11. Without a frame it reports an error.
    // Out-of-range errors show index/count.
    void statusItems()
    {
        const Run none = probe({"statusbar", "--pid", "4242"});
        QCOMPARE(none.exitCode, 0);
        QCOMPARE(none.json, (QJsonObject{{"ok", true}, {"items", QJsonArray()}, {"note", "该 App 没有 AXExtrasMenuBar(无状态栏项)"}}));

        m_bar = std::make_shared<FakeAccessibleElement>();
        auto first = m_bar->addChild("AXMenuBarItem", "Tavi");
        first->m_actions = {"AXPress"};
        auto second = m_bar->addChild("");
        second->m_actionResult = AXResult::CannotComplete;
        second->m_frame = QRectF(100, 0, 30, 22);
        m_app->m_extrasMenuBar = m_bar;

        const Run list = probe({"statusbar", "--pid", "4242"});
        QCOMPARE(list.json.value("count").toInt(), 2);
        QCOMPARE(list.json["items"][1].toObject(), (QJsonObject{{"index", 1}, {"role", "?"}, {"label", QJsonValue::Null}, {"actions", QJsonArray()}}));

        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "0", "--action", "AXShowMenu"}).json,
                 (QJsonObject{{"ok", true}, {"index", 0}, {"action", "AXShowMenu"}, {"label", "Tavi"}, {"via", "AXPress"}}));
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "1"}).json,
                 (QJsonObject{{"ok", true}, {"index", 1}, {"label", QJsonValue::Null}, {"via", "click"}, {"x", 115}, {"y", 11}}));
        const auto& clicks = FakePlatform::installed().mouseSynth().m_clicks;
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.first().at, QPoint(115, 11));

        second->m_frame.reset();
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "1"}).json.value("error").toString(),
                 QStringLiteral("AXPress 失败(err=-25204)且拿不到坐标无法点击 index=1"));
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "2"}).json.value("error").toString(), QStringLiteral("index 越界:2/2"));
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "-1"}).json.value("error").toString(), QStringLiteral("index 越界:-1/2"));
    }

    // The tray bar is looked up per pid, and m_asked records the query. With items present the
    // output has "count" and no "note".
    void trayIconsAreTheStatusItems()
    {
        // No extras bar in the accessibility tree: the tray's icons of that process stand in.
        FakeTrayItems& tray = FakePlatform::installed().trayItems();
        auto bar = std::make_shared<FakeAccessibleElement>();
        bar->m_attributes.insert("AXRole", "AXMenuBar");
        auto icon = bar->addChild("AXMenuBarItem", "trayapp");
        icon->m_actions = {"AXShowMenu"};
        icon->m_actionResult = AXResult::ActionUnsupported;
        icon->m_frame = QRectF(1257, 1, 22, 22);
        tray.m_bars.insert(kPid, bar);

        const Run list = probe({"statusbar", "--pid", "4242"});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.json, (QJsonObject{{"ok", true}, {"count", 1},
                                         {"items", QJsonArray{QJsonObject{{"index", 0}, {"role", "AXMenuBarItem"}, {"label", "trayapp"}, {"actions", QJsonArray{"AXShowMenu"}}}}}}));
        QCOMPARE(tray.m_asked, QList<qint64>{kPid});

        // An icon has no press of its own: the probe clicks its centre.
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "0"}).json,
                 (QJsonObject{{"ok", true}, {"index", 0}, {"label", "trayapp"}, {"via", "click"}, {"x", 1268}, {"y", 12}}));
        QCOMPARE(FakePlatform::installed().mouseSynth().m_clicks.size(), 1);
        QCOMPARE(FakePlatform::installed().mouseSynth().m_clicks.first().button, 1);
        icon->m_actionResult = AXResult::Success;
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "0", "--action", "AXShowMenu"}).json,
                 (QJsonObject{{"ok", true}, {"index", 0}, {"action", "AXShowMenu"}, {"label", "trayapp"}, {"via", "AXPress"}}));
        // m_performed records the earlier AXPress that failed, as well as the later AXShowMenu.
        QCOMPARE(icon->m_performed, (QStringList{"AXPress", "AXShowMenu"}));
        QCOMPARE(probe({"pressstatus", "--pid", "4242", "--index", "1"}).json.value("error").toString(), QStringLiteral("index 越界:1/1"));

        // An extras bar in the tree comes first; the tray is not asked.
        tray.m_asked.clear();
        // Even an empty extras bar in the tree wins. The count is 0 and the tray is never queried.
        m_app->m_extrasMenuBar = std::make_shared<FakeAccessibleElement>();
        QCOMPARE(probe({"statusbar", "--pid", "4242"}).json.value("count").toInt(), 0);
        QVERIFY(tray.m_asked.isEmpty());

        // Another process, with neither: the note, and pressing fails.
        const Run other = probe({"statusbar", "--pid", "77"});
        QCOMPARE(other.json, (QJsonObject{{"ok", true}, {"items", QJsonArray()}, {"note", "该 App 没有 AXExtrasMenuBar(无状态栏项)"}}));
        QCOMPARE(probe({"pressstatus", "--pid", "77", "--index", "0"}).json.value("error").toString(), QStringLiteral("该 App 没有 AXExtrasMenuBar"));
    }

    // winframe gives the focused window's frame unrounded. shot fails while the capture fake has
    // no image. With an image it crops the truncated frame, giving 300×200. Once a front window id
    // is registered it switches to windowId mode and saves the whole 640×480 capture.
    void windowFrameAndShots()
    {
        QCOMPARE(probe({"winframe", "--pid", "4242"}).json,
                 (QJsonObject{{"ok", true}, {"x", 10.7}, {"y", 20.2}, {"w", 300.9}, {"h", 200.5}}));
        // Without a focused window the first window is used.
        m_app->m_focusedWindow.reset();
        QCOMPARE(probe({"winframe", "--pid", "4242"}).json.value("w").toDouble(), 300.9);

        // QTemporaryDir deletes the directory and the shot file when the test ends.
        QTemporaryDir dir;
        const QString out = dir.filePath("shot.png");
        FakeScreenCapture& capture = FakePlatform::installed().screenCapture();
        const Run noPixels = probe({"shot", "--pid", "4242", "--out", out});
        QCOMPARE(noPixels.json.value("error").toString(), QStringLiteral("screencapture 失败 status=1"));

        capture.m_image = QImage(640, 480, QImage::Format_RGB32);
        capture.m_image.fill(Qt::darkCyan);
        const Run region = probe({"shot", "--pid", "4242", "--out", out});
        QCOMPARE(region.json, (QJsonObject{{"ok", true}, {"out", out}, {"region", "10,20,300,200"}, {"mode", "region"}}));
        QCOMPARE(QImage(out).size(), QSize(300, 200));

        acc().m_frontWindows.insert(kPid, 0x2a00007);
        const Run window = probe({"shot", "--pid", "4242", "--out", out});
        QCOMPARE(window.json, (QJsonObject{{"ok", true}, {"out", out}, {"windowId", 0x2a00007}, {"mode", "windowId"}}));
        QCOMPARE(QImage(out).size(), QSize(640, 480));
    }

    // Options may come in any order, and "1e1" is read as 10. key posts the code twice, once with
    // true and once with false. An unavailable key synth makes key exit 1 with ok:false.
    void inputSynthesis()
    {
        FakePlatform& p = FakePlatform::installed();
        QCOMPARE(probe({"click", "--y", "20.5", "--x", "1e1"}).json, (QJsonObject{{"ok", true}, {"at", QJsonObject{{"x", 10}, {"y", 20.5}}}}));
        QCOMPARE(p.mouseSynth().m_clicks.size(), 1);
        QCOMPARE(p.mouseSynth().m_clicks.first().button, 1);

        QCOMPARE(probe({"key", "--code", "53"}).json, (QJsonObject{{"ok", true}, {"code", 53}}));
        QCOMPARE(p.keySynth().posted(), (QList<FakeKeySynth::Posted>{{53, true, 0}, {53, false, 0}}));

        // A key that cannot be sent is not reported as sent.
        p.keySynth().m_available = false;
        const Run refused = probe({"key", "--code", "53"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.json.value("ok").toBool(true), false);
    }

    // The apps list holds the accessibility fake's app followed by the workspace's. activate
    // resolves --app xterm to pid 77, and the workspace fake records it.
    void appsAndActivation()
    {
        const Run apps = probe({"apps"});
        QCOMPARE(apps.json.value("apps").toArray(), (QJsonArray{
            QJsonObject{{"name", "Target"}, {"bundleId", "org.tavi.Target"}, {"pid", kPid}, {"active", true}},
            QJsonObject{{"name", "xterm"}, {"bundleId", "xterm"}, {"pid", 77}, {"active", false}}}));

        QCOMPARE(probe({"activate", "--app", "xterm"}).json, (QJsonObject{{"ok", true}, {"pid", 77}}));
        QCOMPARE(FakePlatform::installed().workspace().m_activated, QList<qint64>{77});
    }

    // parseInteger accepts an optional sign and ASCII decimal digits over the whole qint64 range,
    // down to its minimum. It returns no value for overflow, empty text, a lone sign, a hex
    // prefix, whitespace, a fraction or non-ASCII digits.
    void numbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "53" << true << qint64(53);
        QTest::newRow("plus") << "+7" << true << qint64(7);
        QTest::newRow("minus") << "-7" << true << qint64(-7);
        QTest::newRow("min") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
        QTest::newRow("overflow") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("sign only") << "-" << false << qint64(0);
        QTest::newRow("hex") << "0x10" << false << qint64(0);
        QTest::newRow("space") << "1 " << false << qint64(0);
        QTest::newRow("fraction") << "1.0" << false << qint64(0);
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xD9\xA3") << false << qint64(0);
    }

    void numbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, value);
        const auto v = ProbeArgs::parseInteger(text);
        QCOMPARE(v.has_value(), valid);
        if (valid)
            QCOMPARE(*v, value);
    }
};

// Runs under a QCoreApplication with no display. The .moc include supplies the Q_OBJECT code for
// the class in this .cpp.
QTEST_GUILESS_MAIN(ProbeCommandsTest)
#include "ProbeCommandsTest.moc"
