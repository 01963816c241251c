// TaviMac on a real X server: "AI 帮我做项目" opened from the status menu tests the target app
// fixture through "🖥 测桌面 App" and the menu of running applications, all pressed through the
// accessibility tree by their visible texts. With a planted crash the tab shows the problem
// card, the count on its title and the summary with the report button; with the fault gone
// the next test passes, says it was fixed and the count goes away.
#include "e2e/support/AccessTree.h"
#include "e2e/support/ServiceThread.h"
#include "e2e/support/TaviMacProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A whole check (start, clicks, shots, report) on a busy machine.
constexpr int kCheckMs = 300000;
const QString kFault = QStringLiteral("点「Break」后 App 闪退了");
} // namespace

class DesktopQaWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QString m_out;
    std::unique_ptr<ServiceThread> m_svc;
    TaviMacProcess m_app{m_home.path()};
    AccessTree m_tree{[this] { return QString::number(m_app.process().processId()); }};

    bool openDirector()
    {
        const QString pid = QString::number(m_app.process().processId());
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!m_tree.labels().contains(QStringLiteral("🛠 AI 帮我做项目…")))
                elemscan({"pressstatus", "--pid", pid, "--index", "0"});
            if (QTest::qWaitFor([this] { return m_tree.labels().contains(QStringLiteral("🛠 AI 帮我做项目…")); }, 15000))
                return m_tree.press(QStringLiteral("🛠 AI 帮我做项目…"));
        }
        return false;
    }
    // The target app, listed among the running applications and readable.
    bool startTarget(QProcess& target, const QStringList& args)
    {
        target.start(testBinary("tests/fixtures/targetapp"), args);
        if (!target.waitForStarted(30000))
            return false;
        for (QDeadlineTimer until(60000); !until.hasExpired(); QTest::qWait(200)) {
            bool listed = false;
            for (const QJsonValue& a : elemscan({"apps"}).value("apps").toArray())
                listed = listed || a.toObject().value("bundleId").toString() == "targetapp";
            if (listed && elemscan({"tree", "--pid", QString::number(target.processId())}).value("nodeCount").toInt() > 0)
                return true;
        }
        return false;
    }
    static void stopTarget(QProcess& target)
    {
        if (target.state() == QProcess::NotRunning)
            return;
        target.kill();
        target.waitForFinished(5000);
    }
    // "🖥 测桌面 App", then the target's entry of the menu that pops up.
    bool testTargetApp()
    {
        if (!m_tree.press(QStringLiteral("🖥 测桌面 App")))
            return false;
        Node item;
        const bool listed = QTest::qWaitFor([&] {
            for (const Node& n : m_tree.nodes())
                if (n.label.endsWith(QStringLiteral("  (targetapp)")) && n.role != "AXStaticText")
                    return (item = n).found();
            return false;
        }, 60000);
        if (!listed) {
            qWarning().noquote() << "no menu entry for targetapp among:" << m_tree.labels().join('|');
            return false;
        }
        if (!elemscan({"press", "--pid", QString::number(m_app.process().processId()), "--path", item.path}).value("error").isUndefined())
            return false;
        // The menu goes once an entry is chosen, not lingering for the next pick to find.
        return m_tree.gone(item.label);
    }
    bool showsLabel(const std::function<bool(const QString&)>& match, int ms)
    {
        const bool seen = QTest::qWaitFor([&] {
            for (const QString& l : m_tree.labels())
                if (match(l))
                    return true;
            return false;
        }, ms);
        if (!seen)
            qWarning().noquote() << "seen:" << m_tree.labels().join('|');
        return seen;
    }
    void shot(const QString& name)
    {
        QProcess import;
        import.start("import", {"-window", "root", m_out + "/" + name + ".png"});
        QVERIFY(import.waitForFinished(60000));
        QCOMPARE(import.exitCode(), 0);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        m_out = testBinary("test-run/DesktopQaWindowTest");
        QDir().mkpath(m_out);
        m_svc = std::make_unique<ServiceThread>();
        QVERIFY(m_svc->ok());
        const QByteArray settings = QJsonDocument(QJsonObject{{"baseURL", (*m_svc)->baseURL()},
                                                              {"onboardShown", true},
                                                              {"onboardWizardChecked", true}})
                                        .toJson();
        m_app.setEnv("SHELL", "/bin/sh");
        QVERIFY(m_app.start(settings, (*m_svc)->certificatePath()));
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_svc.reset();
    }

    void plantedCrashThenFixed()
    {
        QVERIFY(openDirector());
        QVERIFY2(m_tree.shows(QStringLiteral("🩺 体检")), qPrintable(m_tree.labels().join('|')));
        if (!m_tree.find(QStringLiteral("🖥 测桌面 App")).found())
            QVERIFY(m_tree.press(QStringLiteral("🩺 体检")));

        QProcess target;
        QVERIFY2(startTarget(target, {"--plant", "crash"}), "the target app did not come up");
        QVERIFY(testTargetApp());
        QVERIFY(showsLabel([](const QString& l) { return l.startsWith(QStringLiteral("【致命·稳定性】")) && l.contains(kFault); }, kCheckMs));
        QVERIFY(showsLabel([](const QString& l) { return l == QStringLiteral("📄 看验收报告"); }, kCheckMs));
        QVERIFY(m_tree.labels().contains(QStringLiteral("🩺 体检(1)")));
        QVERIFY(showsLabel([](const QString& l) { return l.startsWith(QStringLiteral("🩺 「")) && l.contains(QStringLiteral("体检发现 1 个问题")); }, 30000));
        shot("1-problem-card");
        stopTarget(target);

        QProcess fixedTarget;
        QVERIFY2(startTarget(fixedTarget, {}), "the target app did not come up again");
        QVERIFY(testTargetApp());
        QVERIFY(showsLabel([](const QString& l) { return l.startsWith(QStringLiteral("✅ 「")) && l.contains(QStringLiteral("体检通过")) && l.contains(QStringLiteral("修好了 1 处")); },
                           kCheckMs));
        QVERIFY(showsLabel([](const QString& l) { return l.startsWith(QStringLiteral("✅ 修好了:") + kFault); }, 30000));
        const QStringList labels = m_tree.labels();
        QVERIFY2(labels.contains(QStringLiteral("🩺 体检")) && !labels.contains(QStringLiteral("🩺 体检(1)")), qPrintable(labels.join('|')));
        QVERIFY(!labels.contains(QStringLiteral("📋 复制给AI")));
        shot("2-passed");
        stopTarget(fixedTarget);
    }
};

QTEST_MAIN(DesktopQaWindowTest)
#include "DesktopQaWindowTest.moc"
