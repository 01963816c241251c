// TaviMac under a private X server with a target application focused: holding right
// Super shows the phrase panel without taking the focus, and a digit types its phrase.
#include "fixtures/fakeservice/FakeService.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/AccessTree.h"
#include "e2e/support/GrabProbe.h"
#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/TargetApp.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"
#include "e2e/support/X11Windows.h"

#define KeyCode XlibKeyCode
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
constexpr int kOne = 10, kFive = 14, kA = 38, kSuperR = 134;
const QStringList kPhrases{"一", "二", "三", "四", "第五条", "<b>六</b>"};

} // namespace

class QuickReplyHudAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    FakeService m_svc;
    TaviMacProcess m_app{m_home.path()};
    TargetApp m_target;
    Display* m_send = nullptr;
    bool m_holding = false;

    void key(int keycode, bool press)
    {
        xtestKey(m_send, keycode, press);
        if (keycode == kSuperR)
            m_holding = press;
    }
    void click(int keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }
    QString target() { return m_target.output(); }
    // Holds right Super until the panel lists the account's phrases. A panel shown before
    // the phrases arrived is let go and asked for again.
    bool panelWithPhrases(int expectedHeight)
    {
        if (!m_holding)
            key(kSuperR, true);
        const Shown hud = topWindowNamed(m_send, "TaviMac Quick Replies");
        if (!hud.window)
            return false;
        if (hud.geometry.height() == expectedHeight)
            return true;
        key(kSuperR, false);
        if (!QTest::qWaitFor([this] { return !topWindowNamed(m_send, "TaviMac Quick Replies").window; }, 10000))
            qWarning("the panel stays after the key went up");
        return false;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);
        QVERIFY(m_svc.start());
        m_svc.setQuickReplies(kPhrases);

        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL":"%1","token":"qr-token","onboardShown":true})").arg(m_svc.baseURL()).toUtf8(),
                            m_svc.certificatePath()));
        QTRY_VERIFY_WITH_TIMEOUT(m_app.log().contains("EscTap 就绪"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_svc.requests("/api/quick_replies").isEmpty(), 30000);
        // The home window it opens at launch is closed before the target takes the focus.
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");

        QVERIFY(m_target.start());
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("ready"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("active:1"), 20000);
    }

    void cleanupTestCase()
    {
        if (m_send && m_holding)
            key(kSuperR, false);
        m_app.stop();
        m_target.stop();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void panelShowsWhileHeldAndFocusStays()
    {
        const Window focused = inputFocus(m_send);
        QVERIFY(focused > 1);
        const int height = 6 * 29 + 46;
        QTRY_VERIFY_WITH_TIMEOUT(panelWithPhrases(height), 30000);
        const Shown hud = topWindowNamed(m_send, "TaviMac Quick Replies");

        // Centred, sized for six phrases, above the others, out of task bars, and the focus
        // still where it was.
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(hud.geometry.size(), QSize(480, height));
        QVERIFY2(qAbs(hud.geometry.center().x() - avail.center().x()) <= 1, qPrintable(QString::number(hud.geometry.x())));
        QVERIFY2(qAbs(hud.geometry.center().y() - avail.center().y()) <= 1, qPrintable(QString::number(hud.geometry.y())));
        QVERIFY(atoms(m_send, hud.window, "_NET_WM_STATE").contains(XInternAtom(m_send, "_NET_WM_STATE_SKIP_TASKBAR", False)));
        QVERIFY(atoms(m_send, hud.window, "_NET_WM_WINDOW_TYPE").contains(XInternAtom(m_send, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False)));
        QCOMPARE(inputFocus(m_send), focused);
        QVERIFY(!target().contains("active:0"));

        // What the panel says is there for assistive technology, markup as typed.
        const QStringList labels = AccessTree([this] { return QString::number(m_app.process().processId()); }).labels();
        for (const QString& text : {QStringLiteral("常用语 · 按数字键直接输入"), QStringLiteral("第五条"), QStringLiteral("<b>六</b>"),
                                    QStringLiteral("5")})
            QVERIFY2(labels.contains(text), qPrintable(labels.join('|')));

        // "5" types the fifth phrase into the focused field and the panel goes.
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kFive, Mod4Mask), 10000);
        click(kFive);
        QTRY_VERIFY_WITH_TIMEOUT(!topWindowNamed(m_send, "TaviMac Quick Replies").window, 10000);
        key(kSuperR, false);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("text:第五条"), 20000);
        QVERIFY2(!target().contains("text:5") && !target().contains("第五条5"), qPrintable(target()));
        QCOMPARE(inputFocus(m_send), focused);
    }

    void releaseHidesThePanelAndTypesNothing()
    {
        QTRY_VERIFY_WITH_TIMEOUT(panelWithPhrases(6 * 29 + 46), 30000);
        key(kSuperR, false);
        QTRY_VERIFY_WITH_TIMEOUT(!topWindowNamed(m_send, "TaviMac Quick Replies").window, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!grabbedElsewhere(m_send, kFive, Mod4Mask), 10000);
        click(kA);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("text:第五条a\n"), 20000);
        QVERIFY(!target().contains("active:0"));
    }

    // After signing out from the menu, the previous account's phrases are gone from the keys.
    void signingOutForgetsThePhrases()
    {
        const QString pid = QString::number(m_app.process().processId());
        AccessTree tree{[pid] { return pid; }};
        const QString logout = QStringLiteral("退出登录（共享电脑用完请退出）");
        QVERIFY(QTest::qWaitFor([&] {
            if (!tree.labels().contains(logout))
                elemscan({"pressstatus", "--pid", pid, "--index", "0"});
            return tree.labels().contains(logout);
        }, 60000));
        QVERIFY(tree.press(logout));
        QVERIFY(QTest::qWaitFor([&] { return m_app.log().contains("ACCOUNT 账号变更 signedIn=否"); }, 30000));
        // The menu went with the account; the keys are the user's again.
        QVERIFY(QTest::qWaitFor([&] { return !tree.labels().contains(logout); }, 30000));

        // The panel has nothing to offer, and the digit types nothing.
        key(kSuperR, true);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kFive, Mod4Mask), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(topWindowNamed(m_send, "TaviMac Quick Replies").window, 10000);
        QVERIFY2(tree.shows(QStringLiteral("还没有常用语 · 菜单「💬 常用语」里添加")), qPrintable(tree.labels().join("|")));
        QVERIFY(!tree.labels().contains(QStringLiteral("第五条")));
        click(kOne);
        key(kSuperR, false);
        QTRY_VERIFY_WITH_TIMEOUT(!grabbedElsewhere(m_send, kFive, Mod4Mask), 10000);
        click(kA);
        QTRY_VERIFY_WITH_TIMEOUT(target().contains("text:第五条aa\n"), 20000);
        QVERIFY2(!target().contains("一"), qPrintable(target()));
    }
};

QTEST_MAIN(QuickReplyHudAppTest)
#include "QuickReplyHudAppTest.moc"
