// The director window on a real X server with the fake agent as `claude`: a request typed
// into the window goes through the restatement, the confirmation, the plan, an approval
// and the end of the work; every control is pressed through the accessibility tree by the
// words it shows, and each step leaves a screenshot.
#include "director/ProjectDirector.h"
#include "director/ProjectDirectorWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Node {
    QString role;
    QString label;
    QString path;
};

void collect(const QJsonArray& nodes, QList<Node>& out)
{
    for (const QJsonValue& v : nodes) {
        out << Node{v["role"].toString(), v["label"].toString(), v["path"].toString()};
        collect(v["children"].toArray(), out);
    }
}

void writeSteps(const QString& file, const QList<QJsonObject>& steps)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    for (const QJsonObject& s : steps)
        f.write(QJsonDocument(s).toJson(QJsonDocument::Compact) + "\n");
}

QJsonObject print(const QJsonObject& o) { return {{"print", o}}; }
} // namespace

class DirectorFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QString m_shots;
    ProjectDirectorWindow* m_w = nullptr;

    QJsonObject elemscan(const QStringList& args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("TAVI_TEST_BIN") + "/src/probe/elemscan", args);
        if (!p.waitForStarted(10000))
            return {};
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000))
            return {};
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    Node find(const QString& label)
    {
        QList<Node> nodes;
        collect(elemscan({"tree", "--pid", QString::number(QCoreApplication::applicationPid())}).value("children").toArray(), nodes);
        for (const Node& n : nodes)
            if (n.label == label)
                return n;
        return {};
    }
    // Presses the control showing `label` once it is in the tree.
    bool press(const QString& label)
    {
        Node n;
        if (!QTest::qWaitFor([&] { return !(n = find(label)).path.isEmpty(); }, 60000))
            return false;
        return elemscan({"press", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", n.path}).value("ok").toBool();
    }
    bool shows(const QString& text)
    {
        for (QLabel* l : m_w->findChildren<QLabel*>())
            if (l->isVisibleTo(m_w) && l->text().contains(text))
                return true;
        for (QListWidget* list : m_w->findChildren<QListWidget*>())
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->text().contains(text))
                    return true;
        return false;
    }
    void shot(const QString& name) { m_w->grab().save(m_shots + "/" + name + ".png"); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qputenv("SHELL", "/bin/sh");
        m_shots = qEnvironmentVariable("TAVI_TEST_BIN") + "/test-run/DirectorFlowTest/shots";
        QDir().mkpath(m_shots);
        // The fake agent as `claude`, one scripted run after the other.
        const QString bin = m_home.path() + "/bin", steps = m_home.path() + "/steps";
        QDir().mkpath(bin);
        QDir().mkpath(steps);
        QVERIFY(QFile::link(qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/fake_agent.py", bin + "/claude"));
        qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
        qputenv("FAKE_AGENT_STEPS", steps.toUtf8());
        qputenv("FAKE_AGENT_LOG", (m_home.path() + "/agent.json").toUtf8());
        const QJsonObject init{{"type", "system"}, {"subtype", "init"}, {"session_id", "S1"}};
        auto result = [](const QString& text) {
            return QJsonObject{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", text}, {"session_id", "S1"},
                               {"usage", QJsonObject{{"input_tokens", 900}}}};
        };
        writeSteps(steps + "/1.jsonl", {{{"read", true}}, print(init),
                                        {{"write", QJsonObject{{"path", "开发方案.md"}, {"text", "# 方案\n## 第一步 写页面\n## 第二步 加样式\n"}}}},
                                        print(result("方案写好了"))});
        writeSteps(steps + "/2.jsonl",
                   {{{"read", true}}, print(init),
                    print({{"type", "control_request"}, {"request_id", "r1"},
                           {"request", QJsonObject{{"subtype", "can_use_tool"}, {"tool_name", "Bash"},
                                                   {"input", QJsonObject{{"command", "mkdir assets"}}}}}}),
                    {{"read", true}},
                    {{"write", QJsonObject{{"path", "index.html"}, {"text", "<h1>你好</h1>"}}}},
                    print(result("页面做好了"))});
    }

    void requestToDone()
    {
        m_w = ProjectDirectorWindow::show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w));
        const QString folder = m_home.path() + "/my-site";
        QDir().mkpath(folder);
        m_w->chooseFolder(folder);
        QCOMPARE(m_w->windowTitle(), QString("AI 帮我做项目 — my-site · 工程师:Claude"));

        const Node input = [this] {
            Node n;
            QTest::qWaitFor([&] { return !(n = find("输入框")).path.isEmpty(); }, 60000);
            return n;
        }();
        QVERIFY(!input.path.isEmpty());
        QVERIFY(elemscan({"settext", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", input.path, "--text",
                          "帮我做一个介绍我自己的个人网页,要有简介、作品和联系方式三块"})
                    .value("ok")
                    .toBool());
        QTRY_VERIFY(m_w->inputText().startsWith("帮我做一个"));
        QVERIFY(press("发送"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("我理解你是想:"), 30000);
        shot("1-restated");

        QVERIFY(press("开始做"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("方案要点:"), 60000);
        QVERIFY(shows("✓ 方案写好了(开发方案.md)"));
        shot("2-plan");

        QVERIFY(press("就照这个做"));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->director().barVisible(DirectorView::Bar::Approval), 60000);
        QVERIFY(shows("〔命令:mkdir assets〕"));
        QVERIFY(shows("👉 等你拍板"));
        shot("3-approval");

        QVERIFY(press("允许运行"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->director().running(), 60000);
        QTRY_VERIFY(shows("✓ 这步完成"));
        QVERIFY(shows("页面做好了"));
        shot("4-done");

        QFile agent(m_home.path() + "/agent.json");
        QVERIFY(agent.open(QIODevice::ReadOnly));
        const QJsonObject rec = QJsonDocument::fromJson(agent.readAll()).object();
        const QJsonArray input2 = rec.value("input").toArray();
        QCOMPARE(input2.size(), 2);
        QVERIFY(input2.at(1).toString().contains("\"behavior\": \"allow\""));
        QVERIFY(rec.value("argv").toVariant().toStringList().contains("--resume"));
        m_w->close();
    }
};

QTEST_MAIN(DirectorFlowTest)
#include "DirectorFlowTest.moc"
