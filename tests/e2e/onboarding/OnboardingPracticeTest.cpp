// A new (signed-in) user goes through the whole wizard by doing what each step asks: the
// tray menu, the permission steps, then real dictations with speech from the virtual
// microphone: start, speak, fill into the wizard's own field, double tap to send, hold to
// record again, Esc to cancel. Each practice step must pass by itself.
#include "e2e/support/AccessTree.h"
#include "e2e/support/ServiceThread.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>


namespace {
constexpr int kAltR = 108, kEsc = 9;
const QString kNext = QStringLiteral("下一步 ›");
const QString kPracticeField = QStringLiteral("把光标点进来，再按热键，字会出现在这里 👇");

QString stepLabel(int step)
{
    return QStringLiteral("第 %1 / 12 步").arg(step);
}
} // namespace

class OnboardingPracticeTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    std::unique_ptr<ServiceThread> m_svc;
    TaviMacProcess m_app{m_home.path()};
    Display* m_send = nullptr;
    QString m_speech;
    AccessTree m_tree{[this] { return QString::number(m_app.process().processId()); }};

    void key(int keycode, bool press) { xtestKey(m_send, keycode, press); }
    void tap(int keycode) { xtestTap(m_send, keycode, 60); }
    int count(const QString& line) const { return int(m_app.log().count(line)); }
    bool reaches(int step) const { return m_tree.shows(stepLabel(step)); }
    // Right Alt, speech, right Alt: the result waits for confirmation.
    bool dictate()
    {
        const int starts = count("REC start");
        const int results = count("→ 待确认");
        tap(kAltR);
        if (!QTest::qWaitFor([&] { return count("REC start") > starts; }, 30000))
            return false;
        if (!speakIntoMic(m_speech))
            return false;
        tap(kAltR);
        return QTest::qWaitFor([&] { return count("→ 待确认") > results; }, 60000);
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TAVI_MIC_SINK") || qEnvironmentVariableIsEmpty("TAVI_TEST_BIN"))
            QSKIP("needs scripts/e2e-env");
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);
        m_svc = std::make_unique<ServiceThread>();
        QVERIFY(m_svc->ok());
        m_speech = m_home.filePath("speech.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "cmn", "-s", "130", "-w", m_speech, "你好世界"}), 0);
        const QByteArray profile = QJsonDocument(QJsonObject{{"baseURL", (*m_svc)->baseURL()}, {"token", "e2e-token"}, {"username", "e2e"}}).toJson();
        QVERIFY(m_app.start(profile, (*m_svc)->certificatePath()));
    }

    void cleanupTestCase()
    {
        m_app.stop();
        m_svc.reset();
        if (m_send)
            XCloseDisplay(m_send);
    }

    void everyStepPassesByDoingIt()
    {
        // ① Opening the tray menu.
        QVERIFY(reaches(1));
        elemscan({"pressstatus", "--pid", QString::number(m_app.process().processId()), "--index", "0"});
        QVERIFY(reaches(2));
        if (m_tree.labels().contains(QStringLiteral("设置热键…")))
            tap(kEsc); // the menu, still open

        // ② to ⑤: signed in, and this desktop has what the three permissions stand for.
        for (int step = 2; step <= 5; ++step) {
            QVERIFY2(m_tree.shows(QStringLiteral("✅ 已开启，点「下一步」")), qPrintable(stepLabel(step)));
            QVERIFY(m_tree.press(kNext));
            QVERIFY(reaches(step + 1));
        }

        // ⑥ The hotkey starts a recording; ⑦ speaking and stopping gives a result.
        const int starts = count("REC start");
        tap(kAltR);
        QVERIFY(reaches(7));
        QVERIFY(count("REC start") > starts);
        QVERIFY(speakIntoMic(m_speech));
        tap(kAltR);
        QVERIFY(reaches(8));

        // ⑧ Into the wizard's own field: click it, then the hotkey fills it.
        const Node field = m_tree.waitNode(kPracticeField);
        QVERIFY(field.found() && !field.frame.isEmpty());
        xtestClick(m_send, field.frame.center());
        tap(kAltR);
        QVERIFY(reaches(9));
        QVERIFY(m_app.log().contains("CONFIRM 填入 len="));

        // ⑨ Double tap sends.
        QVERIFY(dictate());
        tap(kAltR);
        QTest::qWait(100);
        tap(kAltR);
        QVERIFY(reaches(10));
        QVERIFY(m_app.log().contains("CONFIRM 填入并发送"));

        // ⑩ Holding records again; ⑪ Esc cancels that recording.
        QVERIFY(dictate());
        key(kAltR, true);
        const bool held = reaches(11);
        key(kAltR, false);
        QVERIFY(held);
        tap(kEsc);
        QVERIFY(reaches(12));

        QVERIFY(m_tree.press(QStringLiteral("完成 ✓")));
        QVERIFY(m_tree.gone(stepLabel(12)));
        QFile defaults(m_home.path() + "/.config/TaviMac/defaults.json");
        QVERIFY(QTest::qWaitFor([&] {
            return defaults.open(QIODevice::ReadOnly) && !QJsonDocument::fromJson(defaults.readAll()).object().contains("onboardStep")
                && (defaults.close(), true);
        }, 30000));
    }
};

QTEST_MAIN(OnboardingPracticeTest)
#include "OnboardingPracticeTest.moc"
