// The in-application half of the X11 monitor needs no X server: Qt key events of our own
// windows, turned into the same events as the system-wide half.
#include "platform/linux/X11KeyboardMonitor.h"

#include <QKeyEvent>
#include <QTest>
#include <QWidget>

class LocalKeyMonitorTest : public QObject {
    Q_OBJECT
private slots:
    void qtKeysBecomeKeyEvents()
    {
        QWidget w;
        w.show();
        int reachedWidget = 0;
        struct Counter : QObject {
            int* n;
            explicit Counter(int* n) : n(n) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
                    ++*n;
                return false;
            }
        } counter(&reachedWidget);
        w.installEventFilter(&counter);

        X11KeyboardMonitor monitor;
        QStringList got;
        QVERIFY(monitor.startLocal([&got](const KeyEvent& e) {
            const char t = e.type == KeyEvent::Type::FlagsChanged ? 'F' : e.type == KeyEvent::Type::KeyDown ? 'D' : 'U';
            got << QStringLiteral("%1%2:%3").arg(t).arg(e.keyCode).arg(e.flags, 0, 16);
        }));
        QTest::keyPress(&w, Qt::Key_Alt);
        QTest::keyPress(&w, Qt::Key_5, Qt::AltModifier);
        QTest::keyRelease(&w, Qt::Key_5, Qt::AltModifier);
        QTest::keyRelease(&w, Qt::Key_Alt);
        QTest::keyClick(&w, Qt::Key_F5);
        // By native scan code, the right-hand key is told apart from the left.
        QKeyEvent rightOption(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, 108, 0xffea, 0);
        QApplication::sendEvent(&w, &rightOption);

        QCOMPARE(got, (QStringList{"F58:80000", "D23:80000", "U23:80000", "F58:0", "D96:0", "U96:0", "F61:80000"}));
        QVERIFY(reachedWidget >= 7); // observed, never consumed

        monitor.stopLocal();
        QTest::keyClick(&w, Qt::Key_F5);
        QCOMPARE(got.size(), 7);
    }
};

QTEST_MAIN(LocalKeyMonitorTest)
#include "LocalKeyMonitorTest.moc"
