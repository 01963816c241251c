// The overlay must never take the keyboard focus from the application that will
// receive the text: checked on a bare X server and under a window manager.
#include "ui/OverlayCard.h"
#include "ui/OverlayController.h"
#include "ui/OverlayPanel.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

#include <X11/Xlib.h>

namespace {
Display* display()
{
    // Null when the platform is not xcb, which initTestCase checks before any X call.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

Window inputFocus()
{
    // XGetInputFocus reports None as 0 and PointerRoot as 1, so callers can compare the raw value.
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display(), &w, &revert);
    return w;
}

// Under ICCCM, a running window manager owns the WM_S0 selection for screen 0, so this tells
// whether one is managing the display.
bool selectionOwned(const char* name)
{
    return XGetSelectionOwner(display(), XInternAtom(display(), name, False)) != 0;
}

// Lets the X server and both clients catch up.
void roundTrip()
{
    // Syncing before and after the wait flushes this client's requests, lets the other clients
    // react, and then collects their effects before the focus is read.
    XSync(display(), False);
    QTest::qWait(150);
    XSync(display(), False);
}

class Target {
public:
    // Collects complete lines of the program's output as they arrive. The lambda captures this, so
    // the Target must stay where it was built for as long as the process runs.
    bool start(const QString& program)
    {
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] {
            while (m_proc.canReadLine())
                m_lines << QString::fromUtf8(m_proc.readLine()).trimmed();
        });
        m_proc.start(program, {});
        return m_proc.waitForStarted(30000);
    }
    // Matches whole trimmed lines; lines are never cleared, so a line printed earlier satisfies
    // any later wait for it.
    bool waitFor(const QString& line) { return QTest::qWaitFor([&] { return m_lines.contains(line); }, 30000); }
    const QStringList& lines() const { return m_lines; }
    ~Target()
    {
        // Asks the process to terminate, then kills it if it has not exited within 3 s.
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000))
            m_proc.kill();
    }

private:
    QProcess m_proc;
    QStringList m_lines;
};

int xdotool(const QStringList& args)
{
    // Returns xdotool's exit code, -2 if it cannot start, or -1 if it crashes.
    return QProcess::execute(QStringLiteral("xdotool"), args);
}
} // namespace

class OverlayFocusTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void targetKeepsFocusAndKeys_data();
    void targetKeepsFocusAndKeys();
};

void OverlayFocusTest::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display())
        QSKIP("needs an X display (run inside scripts/e2e-env)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
}

void OverlayFocusTest::targetKeepsFocusAndKeys_data()
{
    QTest::addColumn<QString>("windowManager");
    // An empty name runs the test on the display as it is, without starting a window manager.
    QTest::newRow("display as found") << QString();
    QTest::newRow("openbox") << QStringLiteral("openbox");
}

void OverlayFocusTest::targetKeepsFocusAndKeys()
{
    QFETCH(QString, windowManager);
    QProcess wm;
    if (!windowManager.isEmpty()) {
        const QString path = QStandardPaths::findExecutable(windowManager);
        if (path.isEmpty())
            QSKIP("window manager not installed");
        // Skips rather than fails, since a second window manager cannot take over a display that
        // already has one.
        if (selectionOwned("WM_S0"))
            QSKIP("another window manager is running already");
        wm.start(path, {QStringLiteral("--sm-disable")});
        QVERIFY(wm.waitForStarted(30000));
        // Openbox has taken over once it owns WM_S0; the target starts only after that, so the
        // target is managed.
        QVERIFY(QTest::qWaitFor([] { return selectionOwned("WM_S0"); }, 30000));
    }
    // Runs on every exit from the test, including a failed QVERIFY, so the window manager never
    // outlives its row.
    auto stopWm = qScopeGuard([&wm] {
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            if (!wm.waitForFinished(3000))
                wm.kill();
        }
    });

    Target target;
    QVERIFY(target.start(qEnvironmentVariable("TAVI_TEST_BIN") + QStringLiteral("/tests/fixtures/targetapp")));
    QVERIFY(target.waitFor(QStringLiteral("ready")));
    QVERIFY(target.waitFor(QStringLiteral("active:1")));
    roundTrip();
    // The reference focus is read only after the target reports itself active and the X round trip
    // completes.
    const Window focused = inputFocus();
    QVERIFY(focused > 1); // a real window, not None or PointerRoot

    int cancels = 0;
    OverlayController overlay;
    overlay.onCancel = [&cancels] { ++cancels; };

    // Each entry drives the overlay into one stage, in the order a dictation goes through them;
    // the focus is checked after every stage, not just the last.
    const QList<std::function<void()>> states{
        [&] { overlay.showPreparing(QStringLiteral("准备中…")); },
        [&] { overlay.showRecording([] { return 0.6f; }, QStringLiteral("说吧")); },
        [&] { overlay.updateRecordingProgress(0.9, 6); },
        [&] { overlay.showSttPerfecting(QStringLiteral("今天下午开会"), 0.4); },
        [&] { overlay.showProcessing(QStringLiteral("整理中…")); },
        [&] { overlay.showPolishStream(QStringLiteral("今天下午三点开会"), QStringLiteral("✨ 整理中…")); },
        [&] { overlay.showResult(QStringLiteral("今天下午三点开会。"), QString(), QStringLiteral("单击填入"), true); },
    };
    for (int i = 0; i < states.size(); ++i) {
        states[i]();
        QTRY_VERIFY_WITH_TIMEOUT(overlay.panel() && overlay.panel()->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.panel()->windowHandle(), 30000));
        roundTrip();
        // The message names the stage index, for example state 3 for showSttPerfecting.
        QVERIFY2(inputFocus() == focused, qPrintable(QStringLiteral("state %1 moved the focus").arg(i)));
        QVERIFY2(!QGuiApplication::focusWindow(), qPrintable(QStringLiteral("state %1 activated the overlay").arg(i)));
    }

    // The card stays where it was put, bottom centre, even with a window manager.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottom() is one less than top plus height, hence the +1 on both sides: the card's
    // lower edge sits 56 px above the lower edge of the available area.
    QTRY_COMPARE_WITH_TIMEOUT(overlay.panel()->geometry().bottom() + 1, avail.bottom() + 1 - 56, 30000);
    QCOMPARE(overlay.panel()->geometry().center().x(), avail.center().x());

    // Typing reaches the target while the overlay is up.
    QCOMPARE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("abc")}), 0);
    // The target reports its whole field text, so text:abc shows all three keys arrived. On
    // failure every line it printed is listed, joined by |.
    QVERIFY2(target.waitFor(QStringLiteral("text:abc")), qPrintable(target.lines().join(QLatin1Char('|'))));

    // A real click on the overlay cancels once and leaves the focus alone.
    const QPoint at = overlay.panel()->geometry().center();
    // One xdotool call moves the pointer to the card's centre and presses button 1 there.
    QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                      QStringLiteral("1")}),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(cancels, 1, 30000);
    roundTrip();
    // Checked again after the round trip so that a second, late cancel would be caught.
    QCOMPARE(cancels, 1);
    QCOMPARE(inputFocus(), focused);
    QVERIFY(!QGuiApplication::focusWindow());

    QCOMPARE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), QStringLiteral("d")}), 0);
    // text:abcd shows the field kept its earlier text and still had the focus after the click.
    QVERIFY2(target.waitFor(QStringLiteral("text:abcd")), qPrintable(target.lines().join(QLatin1Char('|'))));
    // The target must never have reported losing activation, at any point in the row.
    QVERIFY(!target.lines().contains(QStringLiteral("active:0")));

    overlay.hide();
    QTRY_VERIFY_WITH_TIMEOUT(!overlay.panel()->isVisible(), 30000);
    roundTrip();
    // Hiding the overlay must not move the focus either.
    QCOMPARE(inputFocus(), focused);
}

// The overlay creates real windows, so this test needs a GUI application object, unlike the other
// tests here.
QTEST_MAIN(OverlayFocusTest)
#include "OverlayFocusTest.moc"
