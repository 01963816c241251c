// TaviMac itself under a private X server: the dictation hotkey, Esc while recording
// and while idle, and a quick-reply digit, as another application sees them. Another
// client holds Super+1 from before the app starts, as a desktop shell does.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument> // before Xlib, whose macros clash with its names
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/GrabProbe.h"
#include "e2e/support/HomeWindowCloser.h"
#include "e2e/support/KeyWitness.h"
#include "e2e/support/TaviMacProcess.h"
#include "e2e/support/XTestInput.h"
#include "e2e/support/X11Windows.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
constexpr int kEsc = 9, kOne = 10, kFive = 14, kZero = 19, kA = 38, kAltR = 108, kSuperR = 134, kControlL = 37;

// Whether the quick-reply panel is on screen: the arming has been seen and its grabs are in place.
bool phrasePanelShown(Display* d)
{
    return topWindowNamed(d, "TaviMac Quick Replies").window != 0;
}

// Only Esc and the sentinel matter here; the app's own synthetic keys are not the point.
QList<int> escAndSentinel(KeyWitness& w)
{
    QList<int> out;
    for (int k : w.pressesUntilSentinel())
        if (k == kEsc || k == kA)
            out << k;
    return out;
}
} // namespace

class HotkeyAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QProcess m_service;
    TaviMacProcess m_app{m_home.path()};
    Display* m_send = nullptr;
    Display* m_holder = nullptr; // the other program, holding Super+1
    QElapsedTimer m_sinceLaunch;
    QElapsedTimer m_sinceLastPaste;
    QString m_base;
    QString m_cert;

    void key(int keycode, bool press) { xtestKey(m_send, keycode, press); }
    void click(int keycode) { xtestTap(m_send, keycode); }
    QString log() const { return m_app.log(); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);

        m_service.start(testBinary("tests/fixtures/fakeservice/fakeservice"), {});
        QVERIFY(m_service.waitForStarted(30000));
        for (int i = 0; i < 200 && (m_base.isEmpty() || m_cert.isEmpty()); ++i) {
            while (m_service.canReadLine()) {
                const QString line = QString::fromUtf8(m_service.readLine()).trimmed();
                if (line.startsWith("base "))
                    m_base = line.mid(5);
                if (line.startsWith("cert "))
                    m_cert = line.mid(5);
            }
            m_service.waitForReadyRead(50);
        }
        QVERIFY(!m_base.isEmpty() && !m_cert.isEmpty());

        // The phrases the service holds for this account.
        QProcess curl;
        curl.start("curl", {"-s", "--cacert", m_cert, "-X", "POST", m_base + "/api/quick_replies/save",
                            "-H", "Authorization: Bearer t", "-H", "Content-Type: application/json",
                            "-d", R"({"items":["一","二","三","四","第五条","六"]})"});
        QVERIFY(curl.waitForFinished(30000));
        QVERIFY2(curl.readAllStandardOutput().contains("第五条"), "the fake service took the phrases");

        m_holder = XOpenDisplay(nullptr);
        QVERIFY(m_holder);
        XGrabKey(m_holder, kOne, Mod4Mask, DefaultRootWindow(m_holder), False, GrabModeAsync, GrabModeAsync);
        XSync(m_holder, False);

        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL":"%1","token":"t","onboardShown":true})").arg(m_base).toUtf8(), m_cert));
        m_sinceLaunch.start();
        QVERIFY2(QTest::qWaitFor([this] { return log().contains("EscTap 就绪"); }, 60000),
                 "TaviMac did not report its keyboard tap ready within 60 s");
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");
        // The phrases are fetched right after start-up.
        QVERIFY2(QTest::qWaitFor([this] {
            while (m_service.canReadLine())
                if (m_service.readLine().trimmed() == "request GET /api/quick_replies")
                    return true;
            return false;
        }, 30000), "TaviMac did not ask for the quick-reply phrases within 30 s");
    }

    void cleanupTestCase()
    {
        m_app.stop();
        for (QProcess* p : {&m_service}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
            }
        }
        if (m_send)
            XCloseDisplay(m_send);
        if (m_holder)
            XCloseDisplay(m_holder);
    }

    void escWhileIdleReachesTheFocusedApp()
    {
        KeyWitness witness(600, 400);
        click(kEsc);
        click(kA);
        QCOMPARE(escAndSentinel(witness), (QList<int>{kEsc, kA}));
    }

    void escWhileRecordingIsSwallowedAndCancels()
    {
        KeyWitness witness(600, 400);
        const int starts = int(log().count("REC start"));
        click(kAltR);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("REC start")), starts + 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kEsc, Mod4Mask), 30000); // the grab follows the state shortly after
        click(kEsc);
        click(kA);
        QCOMPARE(escAndSentinel(witness), QList<int>{kA});
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("ESC 取消 state=recording"), 30000);
    }

    void digitUnderArmingKeyTypesItsPhrase_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::newRow("tapped (10 ms)") << 10;
        QTest::newRow("pressed (100 ms)") << 100;
        QTest::newRow("held (300 ms)") << 300;
        QTest::newRow("held past auto-repeat (900 ms)") << 900;
    }
    void digitUnderArmingKeyTypesItsPhrase()
    {
        QFETCH(int, holdMs);
        QProcess target;
        target.start(testBinary("tests/fixtures/targetapp"), {});
        QVERIFY(target.waitForStarted(30000));
        auto stop = qScopeGuard([&target] {
            target.terminate();
            target.waitForFinished(3000);
        });
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("active:1"), 30000); // focused
        // The clipboard of the last row's paste is put back a moment later; not into this one.
        QTRY_VERIFY_WITH_TIMEOUT(!m_sinceLastPaste.isValid() || m_sinceLastPaste.elapsed() > 2500, 10000);
        const int pastes = int(log().count("PASTE → targetapp"));

        // Right Command held while "5" goes down, stays down for a while, and comes up.
        key(kSuperR, true);
        // Probing a grab takes it for a moment; done while the app is still grabbing, the probe
        // itself could keep the app from a grab: wait for the phrase panel first.
        QTRY_VERIFY_WITH_TIMEOUT(phrasePanelShown(m_send), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kZero, Mod4Mask), 30000);
        key(kFive, true);
        QTest::qWait(holdMs);
        key(kFive, false);
        // The arming key is still down when the paste chord goes out; it must not turn
        // Control+V into Super+Control+V.
        QTRY_VERIFY2_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("text:第五条"),
                                  qPrintable(out + "\n--- app log:\n" + log().right(3000)), 30000);
        m_sinceLastPaste.start();
        key(kSuperR, false);
        click(kA);
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains(QRegularExpression("text:[^\\n]*a\\n")), 30000);
        QVERIFY2(!out.contains("5"), qPrintable(out));
        QVERIFY2(out.contains("text:第五条a"), qPrintable(out));
        QCOMPARE(int(log().count("PASTE → targetapp")), pastes + 1);
    }

    void keyTakenByAnotherProgramIsLeftToIt()
    {
        const QString taken = QStringLiteral("EscTap 按键 Super+1 已被其他程序占用,此键不吞");
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(taken), 30000);
        QVERIFY2(!log().contains("创建失败"), qPrintable(log()));

        // Armed, "1" still reaches the program that holds it.
        while (XPending(m_holder)) {
            XEvent ev;
            XNextEvent(m_holder, &ev);
        }
        key(kSuperR, true);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kZero, Mod4Mask), 30000);
        click(kOne);
        key(kSuperR, false);
        bool holderGotIt = false;
        QTRY_VERIFY(([&] {
            while (XPending(m_holder)) {
                XEvent ev;
                XNextEvent(m_holder, &ev);
                holderGotIt |= ev.type == KeyPress && int(ev.xkey.keycode) == kOne;
            }
            return holderGotIt;
        }()));

        // The taken key has been tried again since (first after 3 s); it is named once all the same.
        QTRY_VERIFY_WITH_TIMEOUT(m_sinceLaunch.elapsed() > 5000, 10000);
        QCOMPARE(int(log().count(taken)), 1);
    }

    // With left Control as the hotkey, the Control of our own paste chord is no press of
    // it: the phrase goes out and nothing records, while the user's Control still does.
    void ourPasteChordIsNoHotkeyPress()
    {
        key(kSuperR, false); // left held by a test that stopped half-way, it would never go down
        m_app.stop();
        const int readies = int(log().count("EscTap 就绪"));
        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL":"%1","token":"t","onboardShown":true,"hotKey":59,"hotIsModifier":true})")
                                .arg(m_base).toUtf8(), m_cert));
        QTRY_VERIFY_WITH_TIMEOUT(int(log().count("EscTap 就绪")) > readies, 60000);
        QVERIFY2(HomeWindowCloser::close(m_app.process().processId()), "the home window did not show and close");

        QProcess target;
        target.start(testBinary("tests/fixtures/targetapp"), {});
        QVERIFY(target.waitForStarted(30000));
        auto stop = qScopeGuard([&target] {
            target.terminate();
            target.waitForFinished(3000);
        });
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("ready"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("active:1"), 30000);

        const int starts = int(log().count("REC start"));
        const int pastes = int(log().count("PASTE → targetapp"));
        // The phrases come from the service shortly after start-up: until then a digit
        // types nothing, so try again. Armed once the digits are grabbed.
        for (int attempt = 0; attempt < 20 && int(log().count("PASTE → targetapp")) == pastes; ++attempt) {
            key(kSuperR, true);
            QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kZero, Mod4Mask), 30000);
            click(kFive);
            key(kSuperR, false);
            QTRY_VERIFY_WITH_TIMEOUT(!grabbedElsewhere(m_send, kZero, Mod4Mask), 30000);
            for (int i = 0; i < 20 && int(log().count("PASTE → targetapp")) == pastes; ++i)
                QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(target.readAllStandardOutput())).contains("第五条"), 20000);

        // The user's own Control starts a recording, and it is still recording (a phantom
        // start from the chord would have made this press the stop).
        click(kControlL);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("REC start")), starts + 1, 20000);
        const int cancels = int(log().count("ESC 取消 state=recording"));
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kEsc, 0), 10000);
        click(kEsc);
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("ESC 取消 state=recording")), cancels + 1, 20000);
        QCOMPARE(int(log().count("REC start")), starts + 1);
    }
};

QTEST_GUILESS_MAIN(HotkeyAppTest)
#include "HotkeyAppTest.moc"
