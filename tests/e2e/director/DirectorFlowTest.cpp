// The director window on a real X server with the fake agent as `claude`: a request typed
// into the window goes through the restatement, the confirmation, the plan, an approval
// and the end of the work; a web page is made from an archetype and its questions and
// opened; Stop in the middle of a run leaves no process behind; a spoken request arrives
// in the input box as text. Every control is pressed through the accessibility tree by
// the words it shows, and each step leaves a screenshot.
#include "director/ProjectDirector.h"
#include "director/ProjectDirectorWindow.h"
#include "e2e/support/ServiceThread.h"
#include "platform/Platform.h"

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
#include <QUuid>
#include <QtTest>
#include <unistd.h>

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

// Processes of this user other than this one whose command line or environment holds the marker.
QStringList processesWith(const QByteArray& marker)
{
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toLongLong() <= 0 || pid.toLongLong() == ::getpid())
            continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            QFile f("/proc/" + pid + part);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(marker)) {
                QFile stat("/proc/" + pid + "/stat");
                // A zombie has let go of everything; it only waits to be reaped.
                if (stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z "))
                    break;
                found << pid;
                break;
            }
        }
    }
    return found;
}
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
        if (!QTest::qWaitFor([&] { return !(n = find(label)).path.isEmpty(); }, 20000))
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
    // Types into the input box through the accessibility tree and presses 发送.
    bool say(const QString& text)
    {
        Node input;
        if (!QTest::qWaitFor([&] { return !(input = find("输入框")).path.isEmpty(); }, 60000))
            return false;
        if (!elemscan({"settext", "--pid", QString::number(QCoreApplication::applicationPid()), "--path", input.path, "--text", text})
                 .value("ok")
                 .toBool())
            return false;
        if (!QTest::qWaitFor([&] { return m_w->inputText() == text; }, 30000))
            return false;
        return press("发送");
    }
    QString opened() const
    {
        QFile f(m_home.path() + "/opened.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    }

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
        // Pages open through xdg-open: this one only writes down what it was asked to open.
        QFile opener(bin + "/xdg-open");
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + m_home.path() + "/opened.txt'\n").toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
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
        // The page of the archetype flow, then a run that would go on for minutes.
        writeSteps(steps + "/3.jsonl", {{{"read", true}}, print(init),
                                        {{"write", QJsonObject{{"path", "index.html"}, {"text", "<h1>小明</h1><p>简介 作品</p>"}}}},
                                        print(result("网页做好了"))});
        writeSteps(steps + "/4.jsonl", {{{"read", true}}, print(init), {{"sleep", 600}}, print(result("不该到这里"))});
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
    }

    // "🛠 做东西": an archetype chosen among those offered, its questions answered in the input
    // box, the page built, checked, and opened from the chat.
    void webPageFromAnArchetype()
    {
        const QString folder = m_home.path() + "/my-site";
        QVERIFY(press("🛠 做东西"));
        QVERIFY(press("🪪 个人介绍页"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("(1/3) 页面介绍谁?叫什么、做什么的?"), 60000);
        QVERIFY(shows("我问你 3 个简单问题"));
        QVERIFY(shows("说完点发送 · 不想答说「跳过」"));
        shot("5-question");
        QVERIFY(say("小明,做设计的"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("(2/3) 想放哪些板块?"), 30000);
        QVERIFY(say("简介、作品 联系方式"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("(3/3) 喜欢什么风格?"), 30000);
        QVERIFY(say("活泼一点"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("好,我这就照你说的把网页做出来,做完自动验收给你看 🩺"), 30000);
        QVERIFY(shows("▶ 做网页(profile)"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->director().running(), 120000);
        QTRY_VERIFY(shows("✓ 这步完成"));
        QVERIFY(shows("网页做好了"));
        shot("6-page-done");

        // The spec reached the agent as the user answered it.
        QFile rec(m_home.path() + "/steps/3.record.json");
        QVERIFY(rec.open(QIODevice::ReadOnly));
        const QByteArray line = QJsonDocument::fromJson(rec.readAll())["input"][0].toString().toUtf8();
        const QString prompt = QJsonDocument::fromJson(line)["message"]["content"][0]["text"].toString();
        QVERIFY2(prompt.contains(R"("sections": ["简介", "作品", "联系方式"])"), qPrintable(prompt));
        QVERIFY(prompt.contains(R"("style": "活泼")"));
        QVERIFY(prompt.contains(R"("who": "小明,做设计的")"));

        QVERIFY(opened().isEmpty());
        QVERIFY(press("🌐 打开网页"));
        QTRY_COMPARE_WITH_TIMEOUT(opened(), folder + "/index.html", 30000);
    }

    // Stop while the agent works: director.py, the agent and everything they started are gone.
    void stopLeavesNoProcess()
    {
        const QByteArray marker = "tavi-stop-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        qputenv("TAVI_E2E_STOP_MARKER", marker);
        QVERIFY(say("慢慢做个页脚"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_home.path() + "/steps/4.record.json"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(processesWith(marker).size() >= 2, 60000);  // director.py and the agent
        QVERIFY(m_w->director().running());
        shot("7-working");
        QVERIFY(press("■ 停止"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->director().running(), 60000);
        QVERIFY(shows("■ 已停止"));
        QTRY_VERIFY2_WITH_TIMEOUT(processesWith(marker).isEmpty(), qPrintable(processesWith(marker).join(' ')), 60000);
        shot("8-stopped");
        qunsetenv("TAVI_E2E_STOP_MARKER");
    }

    // A request spoken into the microphone button lands in the input box, unsent, and the
    // recording had a file of its own: dictation's is left alone.
    void spokenRequestArrivesAsText()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK"))
            QSKIP("needs the virtual microphone of scripts/e2e-env");
        ServiceThread svc;
        QVERIFY(svc.ok());
        svc->trustInProcess();
        Defaults& d = Platform::get().defaults();
        d.setValue("baseURL", svc->baseURL());
        d.setValue("token", "e2e-token");
        const QString speech = m_home.path() + "/speech.wav";
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", speech, "帮我做一个相册页面"}), 0);
        const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/TaviMac";
        QDir().mkpath(dir);
        QFile dictation(dir + "/tavi_rec.m4a");
        QVERIFY(dictation.open(QIODevice::WriteOnly));
        dictation.write("dictation's own recording");
        dictation.close();

        m_w->setInputText("首页,");
        QVERIFY(press("语音"));
        QTRY_VERIFY_WITH_TIMEOUT(shows("● 正在录音"), 30000);
        QVERIFY(QFile::exists(dir + "/tavi_director_rec.m4a"));
        shot("9-recording");
        QProcess play;
        play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), speech});
        QVERIFY(play.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(play.state() == QProcess::NotRunning, 60000);
        QVERIFY(press("停止"));
        QTRY_COMPARE_WITH_TIMEOUT(m_w->inputText(), QString("首页,你好世界"), 60000);
        shot("10-spoken");
        const QList<FakeService::Request> sent = svc->requests("/api/transcribe");
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent.first().body.size() > 1200, "the recording reached the service");
        QVERIFY(!QFile::exists(dir + "/tavi_director_rec.m4a"));
        QVERIFY(dictation.open(QIODevice::ReadOnly));
        QCOMPARE(dictation.readAll(), QByteArray("dictation's own recording"));
        // Nothing was sent to the director.
        QVERIFY(!m_w->director().running());
        m_w->close();
    }
};

QTEST_MAIN(DirectorFlowTest)
#include "DirectorFlowTest.moc"
