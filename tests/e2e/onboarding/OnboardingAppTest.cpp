// The real TaviMac on a fresh profile: the wizard opens by itself, opening the tray menu
// passes its first step, and a relaunch from the wizard comes back at the same step in a
// new process. The wizard is read and driven through the accessibility tree (elemscan).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <optional>

#include "e2e/support/AccessTree.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
constexpr int kEsc = 9;
const QString kNext = QStringLiteral("下一步 ›");
const QStringList kRelaunch{QStringLiteral("↻ 重启生效"), QStringLiteral("↻ 开好了·重启生效")};

QList<Node> nodes(qint64 pid)
{
    return AccessTree([pid] { return QString::number(pid); }).nodes();
}

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}
} // namespace

class OnboardingAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    TaviMacProcess m_app{m_home.path()};
    Display* m_display = nullptr;
    qint64 m_relaunched = 0;

    std::optional<Node> find(qint64 pid, const QString& label, bool control = true)
    {
        for (const Node& n : nodes(pid))
            if (n.label == label && (!control || n.role != "AXStaticText"))
                return n;
        return std::nullopt;
    }
    bool shows(qint64 pid, const QString& label)
    {
        return QTest::qWaitFor([&] { return bool(find(pid, label, false)); }, 60000);
    }
    bool press(qint64 pid, const Node& n)
    {
        return elemscan({"press", "--pid", QString::number(pid), "--path", n.path}).value("error").isUndefined();
    }
    // The step the wizard shows: its progress line, "第 N / 12 步".
    int shownStep(qint64 pid)
    {
        static const QRegularExpression progress(QStringLiteral("^第 (\\d+) / 12 步$"));
        for (const Node& n : nodes(pid))
            if (const QRegularExpressionMatch m = progress.match(n.label); m.hasMatch())
                return m.captured(1).toInt();
        return 0;
    }
    void key(int keycode) { xtestTap(m_display, keycode); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        // Signed in already (nothing listens at that address), never onboarded.
        const QByteArray profile = QJsonDocument(QJsonObject{{"baseURL", "https://127.0.0.1:9/app"}, {"token", "e2e-token"}}).toJson();
        QVERIFY(m_app.start(profile, QString()));
    }

    void cleanupTestCase()
    {
        if (alive(m_relaunched)) {
            ::kill(pid_t(m_relaunched), SIGTERM);
            if (!QTest::qWaitFor([this] { return !alive(m_relaunched); }, 15000))
                ::kill(pid_t(m_relaunched), SIGKILL);
        }
        m_app.stop();
        if (m_display)
            XCloseDisplay(m_display);
    }

    void freshProfileOpensTheWizardAndTheTrayMenuPassesStepOne()
    {
        const qint64 pid = m_app.process().processId();
        QVERIFY(shows(pid, "① 先找到「音豆」"));
        QCOMPARE(shownStep(pid), 1);
        // The tray may take the icon in a moment after start.
        const QJsonObject frame = elemscan({"winframe", "--pid", QString::number(pid)});
        QJsonObject pressed;
        QVERIFY(QTest::qWaitFor([&] {
            pressed = elemscan({"pressstatus", "--pid", QString::number(pid), "--index", "0"});
            return QTest::qWaitFor([&] { return shownStep(pid) == 2; }, 5000);
        }, 60000));
        // The wizard keeps clear of the icon it points at.
        qInfo() << "wizard" << frame << "icon press" << pressed;
        if (pressed.value("via").toString() == "click") {
            const QRect wizard(frame.value("x").toInt(), frame.value("y").toInt(), frame.value("w").toInt(), frame.value("h").toInt());
            QVERIFY(wizard.isValid());
            QVERIFY(!wizard.contains(QPoint(pressed.value("x").toInt(), pressed.value("y").toInt())));
        }
        QVERIFY(m_app.log().contains("APP 打开新手引导 step=1"));
        key(kEsc); // the tray menu is still open
    }

    void relaunchComesBackAtTheSameStep()
    {
        const qint64 pid = m_app.process().processId();
        // Through the steps the desktop already allows, up to the first that offers a
        // relaunch: a permission that is not there, or the hotkey step's help.
        int step = 0;
        std::optional<Node> relaunch;
        QVERIFY(QTest::qWaitFor([&] {
            step = shownStep(pid);
            for (const QString& text : kRelaunch)
                if ((relaunch = find(pid, text)))
                    return true;
            if (const std::optional<Node> ok = find(pid, QStringLiteral("好")))
                press(pid, *ok); // no settings program on this desktop: the explanation
            else if (const std::optional<Node> next = find(pid, kNext); next && next->enabled)
                press(pid, *next);
            else if (step >= 2 && step <= 5) {
                for (const Node& n : nodes(pid))
                    if (n.role == "AXButton" && n.enabled && (n.label.startsWith("去") || n.label.startsWith("开启")))
                        press(pid, n);
            }
            return false;
        }, 120000));
        QVERIFY(step >= 2);

        QVERIFY(press(pid, *relaunch));
        QVERIFY(m_app.process().waitForFinished(30000));
        QCOMPARE(m_app.process().exitCode(), 0);
        QVERIFY(m_app.log().contains("APP 重启: 新进程已启动"));

        // The new copy starts once the old one let go, and opens the wizard where it was.
        static const QRegularExpression started(QStringLiteral("APP 启动 pid=(\\d+)"));
        QVERIFY(QTest::qWaitFor([&] {
            QRegularExpressionMatchIterator it = started.globalMatch(m_app.log());
            while (it.hasNext())
                if (const qint64 p = it.next().captured(1).toLongLong(); p != pid)
                    m_relaunched = p;
            return m_relaunched != 0;
        }, 30000));
        QVERIFY(alive(m_relaunched));
        QVERIFY(QTest::qWaitFor([&] { return shownStep(m_relaunched) == step; }, 60000));
        QVERIFY(m_app.log().contains(QStringLiteral("APP 打开新手引导 step=%1").arg(step)));
    }
};

QTEST_GUILESS_MAIN(OnboardingAppTest)
#include "OnboardingAppTest.moc"
