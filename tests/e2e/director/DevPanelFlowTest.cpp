// The auto-iterate panel on a real X server with the real scripts on a temporary home:
// the switch installs the hook into Claude Code's settings (keeping what was there), the
// install button removes it again; every control is pressed through the accessibility
// tree by the words it shows.
#include "director/DevPanelWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// One element of the accessibility tree as elemscan reports it; a default Node with an empty path
// is how find says the label was not there.
struct Node {
    QString role;
    QString label;
    QString path;
};

// Flattens the nested tree depth first, each parent before its children, so find returns the first
// match in that order.
void collect(const QJsonArray& nodes, QList<Node>& out)
{
    for (const QJsonValue& v : nodes) {
        out << Node{v["role"].toString(), v["label"].toString(), v["path"].toString()};
        collect(v["children"].toArray(), out);
    }
}

// Settings with a model and an unrelated Stop hook: after installing, the Stop array must hold two
// entries and the model must survive, and uninstalling must give back exactly this object.
const QByteArray kOtherSettings = R"({"model": "sonnet", "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "notify-done"}]}]}})";
} // namespace

class DevPanelFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // Gives an empty object when the probe does not start within 10 s or is still running after 60
    // s, so callers see missing values and fail their checks rather than hang.
    QJsonObject elemscan(const QStringList& args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("TAVI_TEST_BIN") + "/src/probe/elemscan", args);
        if (!p.waitForStarted(10000))
            return {};
        // The probe inspects this very process, so its event loop must keep running to answer;
        // qWaitFor processes events while waiting, which a blocking waitForFinished would not.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000))
            return {};
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    Node find(const QString& label)
    {
        QList<Node> nodes;
        // The panel lives in the test process itself, so the tree is read for its own pid.
        collect(elemscan({"tree", "--pid", QString::number(QCoreApplication::applicationPid())}).value("children").toArray(), nodes);
        for (const Node& n : nodes)
            if (n.label == label)
                return n;
        return {};
    }
    bool appears(const QString& label)
    {
        // On timeout every role and label seen is logged, so an expected text can be compared with
        // what the panel actually shows.
        if (QTest::qWaitFor([&] { return !find(label).path.isEmpty(); }, 60000))
            return true;
        QList<Node> nodes;
        collect(elemscan({"tree", "--pid", QString::number(QCoreApplication::applicationPid())}).value("children").toArray(), nodes);
        for (const Node& n : nodes)
            qWarning().noquote() << "seen:" << n.role << n.label;
        return false;
    }
    // A check box offers "Toggle" where a button offers "Press".
    bool press(const QString& label, const QString& action = "AXPress")
    {
        Node n;
        if (!QTest::qWaitFor([&] { return !(n = find(label)).path.isEmpty(); }, 60000))
            return false;
        // The result is the probe's "ok" field, which is also false when the probe gave no output.
        return elemscan({"press", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", n.path, "--action", action})
            .value("ok")
            .toBool();
    }
    QJsonObject settings()
    {
        QFile f(m_home.path() + "/.claude/settings.json");
        // A missing or unreadable file reads as an empty object.
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    QByteArray stateFile()
    {
        QFile f(m_home.path() + "/.config/auto-iterate/state.json");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        // The test reads the panel's files under this temporary home through settings() and
        // stateFile().
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qputenv("SHELL", "/bin/sh");
        // No claude anywhere the panel looks.
        qputenv("PATH", "/usr/bin:/bin");
        QDir().mkpath(m_home.path() + "/.claude");
        QFile f(m_home.path() + "/.claude/settings.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Written before the panel opens, so the panel starts from these settings and the test can
        // capture them as the baseline.
        f.write(kOtherSettings);
    }

    void switchInstallsAndButtonRemoves()
    {
        const QJsonObject before = settings();
        DevPanelWindow* w = DevPanelWindow::show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(appears("⚠️ 没检测到 Claude Code(这是给用它写代码的开发者用的功能)。日常用音豆语音输入的话,不用管这个面板。"));
        QVERIFY(appears("○ 待安装(打开总开关会自动装好)"));
        QVERIFY(appears("重装"));

        QVERIFY(press("开启自动迭代", "Toggle"));
        QVERIFY(appears("已自动完成安装 ✅\n\n以后新打开的 AI 编程会话都会自动迭代。\n此刻已经开着的会话,需要重启一次 claude 才生效。"));
        QVERIFY(press("好"));
        QVERIFY(appears("✓ 已就绪　·　介入 0 次"));
        QVERIFY(appears("卸载"));
        const QJsonArray stop = settings().value("hooks").toObject().value("Stop").toArray();
        // The planted notify-done hook plus the installed one.
        QCOMPARE(stop.size(), 2);
        QVERIFY(QJsonDocument(stop).toJson().contains("auto_iterate_hook.py"));
        QCOMPARE(settings().value("model").toString(), QString("sonnet"));

        QVERIFY(press("卸载"));
        QVERIFY(appears("重装"));
        // Polls for up to 30 s because the file may be rewritten after the button press returns.
        QTRY_COMPARE_WITH_TIMEOUT(settings(), before, 30000);

        QVERIFY(press("全自动 · 不问直接改", "Toggle"));
        // A plain byte match, so it depends on the writer putting a space after the colon.
        QTRY_VERIFY_WITH_TIMEOUT(stateFile().contains("\"mode\": 1"), 30000);

        QVERIFY(press("查看日志"));
        QVERIFY(appears("还没有日志(尚未介入过)"));
        QVERIFY(press("好"));
        w->close();
    }
};

QTEST_MAIN(DevPanelFlowTest)
#include "DevPanelFlowTest.moc"
