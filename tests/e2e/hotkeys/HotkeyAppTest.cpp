// TaviMac itself under a private X server: the dictation hotkey, Esc while recording
// and while idle, and a quick-reply digit, as another application sees them.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include "e2e/support/KeyWitness.h"
#include "e2e/support/TaviMacProcess.h"

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

namespace {
constexpr int kEsc = 9, kFive = 14, kA = 38, kAltR = 108, kSuperR = 134;

bool g_refused = false;
int noteRefusal(Display*, XErrorEvent* e)
{
    if (e->error_code == BadAccess)
        g_refused = true;
    return 0;
}

// Whether some other client holds the grab of this key and modifiers: ours is then refused.
bool grabbedElsewhere(Display* d, int keycode, unsigned int modifiers)
{
    g_refused = false;
    XErrorHandler old = XSetErrorHandler(noteRefusal);
    XGrabKey(d, keycode, modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (!g_refused)
        XUngrabKey(d, keycode, modifiers, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(old);
    return g_refused;
}

// Whether the quick-reply panel is on screen: the arming has been seen and its grabs are in place.
bool phrasePanelShown(Display* d)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool shown = false;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
        return false;
    for (unsigned int i = 0; i < n && !shown; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && XFetchName(d, children[i], &name) && name)
            shown = qstrcmp(name, "TaviMac Quick Replies") == 0;
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return shown;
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
    QString m_base;
    QString m_cert;

    void key(int keycode, bool press)
    {
        XTestFakeKeyEvent(m_send, unsigned(keycode), press ? True : False, 0);
        XFlush(m_send);
    }
    void click(int keycode)
    {
        key(keycode, true);
        key(keycode, false);
    }
    QString log() const { return m_app.log(); }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server (run under scripts/e2e-env)");
        m_send = XOpenDisplay(nullptr);
        QVERIFY(m_send);

        m_service.start(testBinary("tests/fixtures/fakeservice/fakeservice"), {});
        QVERIFY(m_service.waitForStarted());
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
        QVERIFY(curl.waitForFinished(10000));
        QVERIFY2(curl.readAllStandardOutput().contains("第五条"), "the fake service took the phrases");

        QVERIFY(m_app.start(QStringLiteral(R"({"baseURL":"%1","token":"t","onboardShown":true})").arg(m_base).toUtf8(), m_cert));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("EscTap 就绪"), 15000);
        QTest::qWait(500); // the phrases arrive right after start-up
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
        QTRY_COMPARE_WITH_TIMEOUT(int(log().count("REC start")), starts + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kEsc, 0), 10000); // the grab follows the state shortly after
        click(kEsc);
        click(kA);
        QCOMPARE(escAndSentinel(witness), QList<int>{kA});
        QTRY_VERIFY(log().contains("ESC 取消 state=recording"));
    }

    void digitUnderArmingKeyTypesItsPhrase()
    {
        QProcess target;
        target.start(testBinary("tests/fixtures/targetapp"), {});
        QVERIFY(target.waitForStarted());
        auto stop = qScopeGuard([&target] {
            target.terminate();
            target.waitForFinished(3000);
        });
        QString out;
        QTRY_VERIFY((out += QString::fromUtf8(target.readAllStandardOutput())).contains("ready"));
        QTest::qWait(300);

        // Right Command held while "5" goes down and up, released a moment later.
        key(kSuperR, true);
        // Probing a grab takes it for a moment; done while the app is still grabbing, the probe
        // itself would keep the app from the Super+5 grab.
        QTRY_VERIFY_WITH_TIMEOUT(phrasePanelShown(m_send), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(grabbedElsewhere(m_send, kFive, Mod4Mask), 10000);
        click(kFive);
        QTest::qWait(150);
        key(kSuperR, false);
        QTest::qWait(1000); // typing runs in the background
        click(kA);
        QTRY_VERIFY((out += QString::fromUtf8(target.readAllStandardOutput())).contains(QRegularExpression("text:[^\\n]*a\\n")));
        QVERIFY2(!out.contains("5"), qPrintable(out));
        QVERIFY(log().contains("PASTE → targetapp"));
        // The arming key is still down when the paste chord goes out; it must not turn
        // Control+V into Super+Control+V.
        QVERIFY2(out.contains("text:第五条a"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(HotkeyAppTest)
#include "HotkeyAppTest.moc"
