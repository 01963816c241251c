#pragma once
// Keys, clicks and speech as a person gives them: XTest on the test's own X connection,
// sound played into the private desktop's virtual microphone.
#include <QPoint>
#include <QProcess>
#include <QTest>

#define KeyCode XlibKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef KeyCode

inline void xtestKey(Display* d, int keycode, bool press)
{
    XTestFakeKeyEvent(d, unsigned(keycode), press ? True : False, 0);
    XFlush(d);
}

// A press and its release, holdMs apart.
inline void xtestTap(Display* d, int keycode, int holdMs = 0)
{
    xtestKey(d, keycode, true);
    if (holdMs > 0)
        QTest::qWait(holdMs);
    xtestKey(d, keycode, false);
}

inline void xtestClick(Display* d, const QPoint& at)
{
    XTestFakeMotionEvent(d, -1, at.x(), at.y(), 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

// Plays a WAV file into the virtual microphone ($TAVI_MIC_SINK of scripts/e2e-env); the
// event loop keeps turning meanwhile (an in-process fake service may be answering).
inline bool speakIntoMic(const QString& wav)
{
    QProcess play;
    play.start("paplay", {"--device=" + qEnvironmentVariable("TAVI_MIC_SINK"), wav});
    return play.waitForStarted(30000) && QTest::qWaitFor([&] { return play.state() == QProcess::NotRunning; }, 60000);
}
