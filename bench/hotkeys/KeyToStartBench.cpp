// From a right Option press on the X server to startRecording on the main thread,
// through the real XInput2 monitor and the hotkey logic. Run under scripts/e2e-env.
#include "app/HotkeyController.h"
#include "platform/Platform.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

class KeyToStartBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        if (Platform::get().kind() != Platform::Kind::X11)
            QSKIP("needs an X server (run under scripts/e2e-env)");
    }

    void keyToStartRecording()
    {
        int state = 0;
        QElapsedTimer clock;
        qint64 sentAt = 0;
        QList<qint64> micros;
        HotkeyController::Host host;
        host.state = [&state] { return state; };
        // The loop wakes as soon as the call comes (QTRY_* would add its own sleeps).
        QEventLoop loop;
        host.startRecording = [&] { micros << (clock.nsecsElapsed() - sentAt) / 1000; state = 1; loop.quit(); };
        host.stopAndProcess = [&](bool) { state = 0; loop.quit(); };
        HotkeyController hk(host);
        hk.setupMonitor();
        Display* d = XOpenDisplay(nullptr);
        QVERIFY(d);
        QTimer guard; // a press that never arrives ends the wait
        guard.setSingleShot(true);
        guard.setInterval(5000);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        clock.start();
        const int rounds = 200;
        for (int i = 0; i < rounds * 2; ++i) {
            sentAt = clock.nsecsElapsed();
            XTestFakeKeyEvent(d, 108, True, 0);
            XTestFakeKeyEvent(d, 108, False, 0);
            XFlush(d);
            guard.start();
            loop.exec();
            QTest::qWait(5);
        }
        XCloseDisplay(d);
        QCOMPARE(int(micros.size()), rounds);
        std::sort(micros.begin(), micros.end());
        qInfo("key press to startRecording, %d presses: median %lld us, p95 %lld us, max %lld us",
              int(micros.size()), micros.at(micros.size() / 2), micros.at(micros.size() * 95 / 100), micros.last());
    }
};

QTEST_GUILESS_MAIN(KeyToStartBench)
#include "KeyToStartBench.moc"
