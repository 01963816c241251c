// TaviMac as a new user first meets it under a private desktop with a tray: the callout
// pointing at the tray icon without taking the focus, then the status menu read and used
// through the accessibility tree, signing in and out from it against the fake service.
#include "e2e/support/AccessTree.h"
#include "e2e/support/ServiceThread.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/X11Windows.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kCallout = QStringLiteral("「🎤 音豆」已在这里 ↑\n按住热键就能说话；点图标看菜单");
// The tray host of the private desktop: the top right corner, 120 × 24.
constexpr int kTrayWidth = 120, kTrayHeight = 24;
} // namespace

class StatusMenuAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<ServiceThread> m_svc;
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    Display* m_display = nullptr;
    AccessTree m_tree{[this] { return pid(); }};

    QString pid() { return QString::number(m_app.process().processId()); }
    QJsonObject defaults()
    {
        QFile f(m_home.path() + "/.config/TaviMac/defaults.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    // A click on the tray icon, until the menu's entries are in the tree.
    bool openMenu()
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (m_tree.labels().contains(QStringLiteral("设置热键…")))
                return true;
            elemscan({"pressstatus", "--pid", pid(), "--index", "0"});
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
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        m_svc = std::make_unique<ServiceThread>();
        QVERIFY(m_svc->ok());
        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(m_target.output().contains("active:1"), 30000);
        const QByteArray settings = QJsonDocument(QJsonObject{{"baseURL", (*m_svc)->baseURL()}, {"onboardShown", true}, {"onboardWizardChecked", true}}).toJson();
        QVERIFY(m_app.start(settings, (*m_svc)->certificatePath()));
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_target.stop();
        m_svc.reset();
        if (m_display)
            XCloseDisplay(m_display);
    }

    void calloutPointsAtTheIconWithoutTakingTheFocus()
    {
        Shown callout;
        QVERIFY(QTest::qWaitFor([&] { return (callout = topWindowNamed(m_display, "TaviMac Callout")).window != 0; }, 60000));

        // Just under the tray in the top right corner, inside the screen.
        const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
        const QRect r = callout.geometry;
        QCOMPARE(r.size(), QSize(268, 82));
        QVERIFY2(r.top() >= kTrayHeight && r.top() <= kTrayHeight + 8, qPrintable(QString::number(r.top())));
        QVERIFY2(r.right() < screenWidth - 6 + 1 && r.right() >= screenWidth - kTrayWidth, qPrintable(QString::number(r.right())));
        QVERIFY(atoms(m_display, callout.window, "_NET_WM_STATE").contains(XInternAtom(m_display, "_NET_WM_STATE_SKIP_TASKBAR", False)));

        // What it says is there for assistive technology, and it never takes the focus
        // (the home window shown with it may).
        QVERIFY(m_tree.shows(kCallout));
        QVERIFY(inputFocus(m_display) != callout.window);

        // It goes by itself.
        QVERIFY(QTest::qWaitFor([&] { return !topWindowNamed(m_display, "TaviMac Callout").window; }, 60000));
        QVERIFY(m_tree.gone(kCallout));
    }

    void menuSignsInAndOut()
    {
        QVERIFY(openMenu());
        QStringList labels = m_tree.labels();
        for (const QString& entry : {QStringLiteral("登录…"), QStringLiteral("💬 常用语（管理 / 设数字热键）…"), QStringLiteral("当前热键：右 Alt"),
                                     QStringLiteral("🔐 权限设置（都已开）…"), QStringLiteral("辅助功能（已授权）…"), QStringLiteral("退出")})
            QVERIFY2(labels.contains(entry), qPrintable(entry + " not in " + labels.join('|')));
        QVERIFY(!labels.contains(QStringLiteral("退出登录（共享电脑用完请退出）")));
        // The microphone of the private desktop is there once the audio server has answered.
        QVERIFY(QTest::qWaitFor([this] { return m_tree.labels().contains(QStringLiteral("麦克风（已授权）…")); }, 30000));

        QVERIFY(m_tree.press(QStringLiteral("登录…")));
        QVERIFY(m_tree.shows(QStringLiteral("登录「音豆」")));
        QVERIFY(m_tree.setText(QStringLiteral("用户名"), QStringLiteral("alice")));
        QVERIFY(m_tree.setText(QStringLiteral("密码"), QStringLiteral("pw")));
        QVERIFY(m_tree.setText(QStringLiteral("输入图中字符（点「换一张」可刷新）"), QStringLiteral("ab12")));
        QVERIFY(m_tree.press(QStringLiteral("登录")));
        QVERIFY(m_tree.shows(QStringLiteral("登录成功 ✓")));
        QVERIFY(m_tree.press(QStringLiteral("好")));
        QCOMPARE((*m_svc)->requests("/api/login").value(0).json().value("username").toString(), QStringLiteral("alice"));
        QTRY_VERIFY_WITH_TIMEOUT(!defaults().value("token").toString().isEmpty(), 30000);

        QVERIFY(openMenu());
        QVERIFY(m_tree.shows(QStringLiteral("已登录：alice（切换账号）")));
        QVERIFY(m_tree.press(QStringLiteral("退出登录（共享电脑用完请退出）")));
        QTRY_VERIFY_WITH_TIMEOUT(defaults().value("token").toString().isEmpty(), 30000);
        QVERIFY(openMenu());
        QVERIFY(m_tree.shows(QStringLiteral("登录…")));
        QVERIFY(!m_tree.labels().contains(QStringLiteral("已登录：alice（切换账号）")));
    }

    // Through the accessibility tree, as a screen reader user would: on, then off again.
    void autostartEntryTurnsOnAndOff()
    {
        const QString entry = m_home.path() + "/.config/autostart/TaviMac.desktop";
        QVERIFY(!QFile::exists(entry));
        QVERIFY(openMenu());
        QVERIFY(m_tree.press(QStringLiteral("开机自动启动")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(entry), 30000);
        QFile f(entry);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains("Exec=\"" + QFile::encodeName(testBinary("src/app/TaviMac")) + "\"\n"));
        QVERIFY(openMenu());
        QVERIFY(m_tree.press(QStringLiteral("开机自动启动")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(entry), 30000);
    }
};

QTEST_MAIN(StatusMenuAppTest)
#include "StatusMenuAppTest.moc"
