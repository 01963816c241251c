// TaviMac with the developer entry on: the auto-iterate panel is opened from the status
// menu through the accessibility tree, and what it shows is read there.
#include "e2e/support/AccessTree.h"
#include "e2e/support/ServiceThread.h"
#include "e2e/support/TaviMacProcess.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

class DevPanelTrayTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<ServiceThread> m_svc;
    TaviMacProcess m_app{m_home.path()};
    AccessTree m_tree{[this] { return QString::number(m_app.process().processId()); }};

    bool openMenu()
    {
        const QString pid = QString::number(m_app.process().processId());
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (m_tree.labels().contains(QStringLiteral("设置热键…")))
                return true;
            elemscan({"pressstatus", "--pid", pid, "--index", "0"});
            if (QTest::qWaitFor([this] { return m_tree.labels().contains(QStringLiteral("设置热键…")); }, 15000))
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        m_svc = std::make_unique<ServiceThread>();
        QVERIFY(m_svc->ok());
        const QByteArray settings = QJsonDocument(QJsonObject{{"baseURL", (*m_svc)->baseURL()},
                                                              {"onboardShown", true},
                                                              {"onboardWizardChecked", true},
                                                              {"tavi_dev_mode", true}})
                                        .toJson();
        // No claude where the panel looks for it.
        m_app.setEnv("SHELL", "/bin/sh");
        m_app.setEnv("PATH", "/usr/bin:/bin");
        QVERIFY(m_app.start(settings, (*m_svc)->certificatePath()));
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_svc.reset();
    }

    void thePanelOpensFromTheMenu()
    {
        // The menu is built again when the app's state settles after start-up, so a press
        // may find the entry it looked up gone; open it again then.
        bool opened = false;
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            opened = openMenu() && m_tree.press(QStringLiteral("🔧 AI 编程·自动迭代(开发者)…"))
                && QTest::qWaitFor([this] { return m_tree.labels().contains(QStringLiteral("AI 编程 · 自动迭代")); }, 15000);
        }
        QVERIFY(opened);
        for (const QString& text :
             {QStringLiteral("⚠️ 没检测到 Claude Code(这是给用它写代码的开发者用的功能)。日常用音豆语音输入的话,不用管这个面板。"),
              QStringLiteral("开启自动迭代"), QStringLiteral("半自动 · 先问我再改(推荐)"), QStringLiteral("全自动 · 不问直接改"),
              QStringLiteral("宽松 · 只在明显没做完时才提醒(推荐)"), QStringLiteral("＋ 添加项目…"), QStringLiteral("－ 移除选中"),
              QStringLiteral("○ 待安装(打开总开关会自动装好)"), QStringLiteral("▶ 启动 claude"), QStringLiteral("查看日志"),
              QStringLiteral("重装")})
            QVERIFY2(m_tree.shows(text), qPrintable(text + " not in " + m_tree.labels().join('|')));
        // The engine it needs was put in place on the way.
        QVERIFY(QFile::exists(m_home.path() + "/.config/auto-iterate/engine/manage.py"));
        QVERIFY(QFile::exists(m_home.path() + "/.config/auto-iterate/engine/auto_iterate_hook.py"));

        QVERIFY(m_tree.press(QStringLiteral("▶ 启动 claude")));
        QVERIFY(m_tree.shows(QStringLiteral("请先在列表里选中一个目录")));
        QVERIFY(m_tree.press(QStringLiteral("好")));
        QVERIFY(m_tree.gone(QStringLiteral("请先在列表里选中一个目录")));
    }
};

QTEST_MAIN(DevPanelTrayTest)
#include "DevPanelTrayTest.moc"
