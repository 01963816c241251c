// The parts of the X11 monitor that need no X server: Qt key events of our own windows,
// turned into the same events as the system-wide half, and the bookkeeping that keeps
// each key transition to one report (pairing of the two sources, copies of one Qt event,
// the modifier flags, our own synthetic keys).
#include "platform/linux/X11KeyboardMonitor.h"
#include "platform/linux/XTestKeySynth.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace {
using Source = X11KeyboardMonitor::Source;

QString describe(const KeyEvent& e)
{
    const char t = e.type == KeyEvent::Type::FlagsChanged ? 'F' : e.type == KeyEvent::Type::KeyDown ? 'D' : 'U';
    return QStringLiteral("%1%2:%3%4").arg(t).arg(e.keyCode).arg(e.flags, 0, 16).arg(e.isRepeat ? "r" : "");
}

// "G+10@100f": source (G global, L local), + press / - release / * auto-repeat, key,
// server time, and f when one of our windows has the focus.
struct Step {
    Source source;
    bool press;
    bool repeat;
    int key;
    quint32 time;
    bool ourFocus;
};
Step parseStep(const QString& s)
{
    Step st{};
    st.source = s.at(0) == 'G' ? Source::Global : Source::Local;
    st.press = s.at(1) != '-';
    st.repeat = s.at(1) == '*';
    const int at = s.indexOf('@');
    st.key = s.mid(2, at - 2).toInt();
    QString rest = s.mid(at + 1);
    st.ourFocus = rest.endsWith('f');
    if (st.ourFocus)
        rest.chop(1);
    st.time = quint32(rest.toULongLong(nullptr, 0));
    return st;
}

// A key event as the X connection makes it: with its keycode and the server time.
void sendNative(QObject* to, QEvent::Type type, int qtKey, quint32 scan, quint64 time)
{
    QKeyEvent e(type, qtKey, Qt::NoModifier, scan, 0, 0);
    e.setTimestamp(time);
    QApplication::sendEvent(to, &e);
}
} // namespace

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
        QVERIFY(monitor.startLocal([&got](const KeyEvent& e) { got << describe(e); }));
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

    // Qt hands a key event of a window to the window and then to its focus widget (and
    // on to the parents while nobody accepts it): one report each all the same.
    void keyDeliveredTwiceInOurWindowIsReportedOnce_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("F5") << int(Qt::Key_F5) << QStringList{"D96:0", "U96:0"};
        QTest::newRow("left Control") << int(Qt::Key_Control) << QStringList{"F59:40000", "F59:0"};
        QTest::newRow("Esc") << int(Qt::Key_Escape) << QStringList{"D53:0", "U53:0"};
    }
    void keyDeliveredTwiceInOurWindowIsReportedOnce()
    {
        QFETCH(int, qtKey);
        QFETCH(QStringList, expected);
        QWidget w;
        auto* layout = new QVBoxLayout(&w);
        auto* field = new QLineEdit(&w);
        layout->addWidget(field);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());

        int copies = 0;
        struct Counter : QObject {
            int* n;
            explicit Counter(int* n) : n(n) {}
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress)
                    ++*n;
                return false;
            }
        } counter(&copies);
        qApp->installEventFilter(&counter);

        X11KeyboardMonitor monitor;
        QStringList got;
        QVERIFY(monitor.startLocal([&got](const KeyEvent& e) { got << describe(e); }));
        QTest::keyClick(w.windowHandle(), Qt::Key(qtKey));
        QVERIFY2(copies >= 2, "the application sees the press more than once");
        QCOMPARE(got, expected);
        QTest::keyClick(w.windowHandle(), Qt::Key(qtKey));
        QCOMPARE(got, expected + expected);
        qApp->removeEventFilter(&counter);
    }

    // Our paste chord typed into our own window is no key of the user's, even with only
    // the in-application source listening.
    void ownSyntheticKeysInOurWindow()
    {
        QWidget w;
        w.show();
        X11KeyboardMonitor monitor;
        QStringList got;
        QVERIFY(monitor.startLocal([&got](const KeyEvent& e) { got << describe(e); }));
        XTestKeySynth::Ledger& ledger = XTestKeySynth::ledger();
        const qint64 now = XTestKeySynth::Ledger::nowMs();
        ledger.note(37, true, now);
        ledger.note(55, true, now);
        ledger.note(55, false, now);
        ledger.note(37, false, now);
        quint64 t = 1000;
        for (auto [type, key, scan] : {std::tuple{QEvent::KeyPress, Qt::Key_Control, 37}, {QEvent::KeyPress, Qt::Key_V, 55},
                                       {QEvent::KeyRelease, Qt::Key_V, 55}, {QEvent::KeyRelease, Qt::Key_Control, 37}})
            sendNative(&w, type, key, quint32(scan), ++t);
        QCOMPARE(got, QStringList{});
        // The user's own Control afterwards is theirs.
        sendNative(&w, QEvent::KeyPress, Qt::Key_Control, 37, ++t);
        QCOMPARE(got, QStringList{"F59:40000"});
    }

    void pairing_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("admitted");
        QTest::newRow("system-wide press and release")
            << QStringList{"G+10@1", "G-10@2"} << "11";
        QTest::newRow("in our window: the window reports, the stream's copy is dropped")
            << QStringList{"G+10@1f", "L+10@1", "G-10@2f", "L-10@2"} << "0110";
        QTest::newRow("in our window, the window's copy first")
            << QStringList{"L+10@1", "G+10@1f", "L-10@2", "G-10@2f"} << "1010";
        QTest::newRow("focus comes to our window before the release")
            << QStringList{"G+10@1", "L-10@2", "G-10@2f"} << "110";
        QTest::newRow("focus leaves our window before the release")
            << QStringList{"G+10@1f", "L+10@1", "G-10@2"} << "011";
        QTest::newRow("focus leaves just as the stream's press is handled")
            << QStringList{"L+10@1", "G+10@1", "G-10@2"} << "101";
        QTest::newRow("one press seen twice in our window")
            << QStringList{"L+10@1", "L+10@1", "L-10@2", "L-10@2"} << "1010";
        QTest::newRow("a late copy after a newer release")
            << QStringList{"G+10@1", "G-10@2", "L+10@1"} << "110";
        QTest::newRow("a lost release does not eat the next press")
            << QStringList{"G+10@1", "G+10@5", "G-10@6"} << "111";
        QTest::newRow("a release never pressed is dropped")
            << QStringList{"L-10@3", "G-10@3"} << "00";
        QTest::newRow("kept by a filter of ours: neither press nor release")
            << QStringList{"G+10@1f", "G-10@2"} << "00";
        QTest::newRow("repeats from the source that owns the press")
            << QStringList{"L+10@1", "L*10@30", "L*10@60", "L-10@70"} << "1111";
        QTest::newRow("repeats in our window of a key pressed elsewhere")
            << QStringList{"G+10@1", "L*10@30", "L-10@40"} << "101";
        QTest::newRow("press and release in one millisecond")
            << QStringList{"G+10@5", "G-10@5", "G+10@5", "G-10@5"} << "1111";
        QTest::newRow("the server clock wraps")
            << QStringList{"G+10@0xfffffff0", "G-10@0x10"} << "11";
        QTest::newRow("keys are paired one by one")
            << QStringList{"G+10@1", "G+11@2", "L-10@3", "G-11@4", "G-10@3"} << "11110";
        QTest::newRow("a key without a code passes from its source")
            << QStringList{"L+-1@1", "L--1@2", "G+-1@3f"} << "110";
    }
    void pairing()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, admitted);
        X11KeyboardMonitor::Pairing pairing;
        QString got;
        for (const QString& s : steps) {
            const Step st = parseStep(s);
            got += pairing.admit(st.source, st.key, st.press, st.repeat, st.time, st.ourFocus) ? '1' : '0';
        }
        QCOMPARE(got, admitted);
    }

    void copyFilter_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("copies");
        // pointer:type:scan:time:repeat
        QTest::newRow("window then widget then parent") << QStringList{"a:P:71:5:0", "a:P:71:5:0", "a:P:71:5:0"} << "011";
        QTest::newRow("press then release") << QStringList{"a:P:71:5:0", "a:R:71:6:0", "a:R:71:6:0"} << "001";
        QTest::newRow("auto-repeat is a new event") << QStringList{"a:P:71:5:0", "a:P:71:40:1", "a:P:71:80:1"} << "000";
        QTest::newRow("same place on the stack, another key") << QStringList{"a:P:71:5:0", "a:P:72:5:0"} << "00";
        QTest::newRow("another event object") << QStringList{"a:P:71:5:0", "b:P:71:5:0"} << "00";
        QTest::newRow("same press after a release is new") << QStringList{"a:P:71:5:0", "a:R:71:5:0", "a:P:71:5:0"} << "000";
    }
    void copyFilter()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, copies);
        X11KeyboardMonitor::CopyFilter filter;
        static const char objects[2] = {};
        QString got;
        for (const QString& e : events) {
            const QStringList f = e.split(':');
            X11KeyboardMonitor::CopyFilter::Seen seen;
            seen.event = f[0] == "a" ? &objects[0] : &objects[1];
            seen.type = f[1] == "P" ? int(QEvent::KeyPress) : int(QEvent::KeyRelease);
            seen.scanCode = f[2].toUInt();
            seen.timestamp = f[3].toULongLong();
            seen.autoRepeat = f[4] == "1";
            got += filter.isCopy(seen) ? '1' : '0';
        }
        QCOMPARE(got, copies);
    }

    // Steps: "+108" press, "-108" release (X keycodes), "k64,108" the keys the server
    // holds from now on, "k?" the server cannot tell.
    void flagTracker_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("right Alt press and release")
            << QStringList{"k108", "+108", "k", "-108"} << QStringList{"F61:80000", "F61:0"};
        QTest::newRow("second press after a release we never saw")
            << QStringList{"k108", "+108", "+108", "k", "-108"} << QStringList{"F61:80000", "F61:80000", "F61:0"};
        QTest::newRow("a left Alt released unseen no longer holds the Option flag")
            << QStringList{"k64", "+64", "k108", "+108", "k", "-108"} << QStringList{"F58:80000", "F61:80000", "F61:0"};
        QTest::newRow("left Alt still held keeps it")
            << QStringList{"k64", "+64", "k64,108", "+108", "k64", "-108"} << QStringList{"F58:80000", "F61:80000", "F61:80000"};
        QTest::newRow("a key the server holds that we never saw is not added")
            << QStringList{"k37,108", "+108"} << QStringList{"F61:80000"};
        QTest::newRow("server cannot tell: nothing forgotten")
            << QStringList{"k?", "+64", "+108", "-108"} << QStringList{"F58:80000", "F61:80000", "F61:80000"};
        QTest::newRow("an ordinary key pressed twice is pressed twice")
            << QStringList{"k71", "+71", "+71", "-71"} << QStringList{"D96:0", "D96:0", "U96:0"};
        QTest::newRow("a stale Control goes at the next press of a key pressed twice")
            << QStringList{"k37", "+37", "k71", "+71", "+71", "k", "-71"} << QStringList{"F59:40000", "D96:40000", "D96:0", "U96:0"};
        QTest::newRow("release of a key never seen down")
            << QStringList{"-108"} << QStringList{"F61:0"};
        QTest::newRow("keycode out of range")
            << QStringList{"+300", "+-1"} << QStringList{};
    }
    void flagTracker()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        X11KeyboardMonitor::FlagTracker tracker;
        std::optional<X11KeyboardMonitor::FlagTracker::Keymap> server;
        tracker.setKeymapSource([&server] { return server; });
        QStringList got;
        for (const QString& s : steps) {
            if (s.startsWith('k')) {
                if (s == "k?") {
                    server.reset();
                    continue;
                }
                server = X11KeyboardMonitor::FlagTracker::Keymap();
                for (const QString& k : s.mid(1).split(',', Qt::SkipEmptyParts))
                    server->set(size_t(k.toInt()));
                continue;
            }
            if (auto e = tracker.feed(s.mid(1).toInt(), s.at(0) == '+'))
                got << describe(*e);
        }
        QCOMPARE(got, expected);
    }

    // Steps: "run" / "stop" the system-wide stream, "note K+ at" a posting, "raw K+ at t",
    // "local K+ at t" the two takers (K keycode, + down / - up, at clock ms, t server
    // time), "reach t" the stream read another device's event. Results of the takers.
    void ledger_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("taken");
        QTest::newRow("what we posted comes back from the XTest device")
            << QStringList{"run", "note 37+ 0", "raw 37+ 5 100"} << "1";
        QTest::newRow("another client's XTest key is the user's")
            << QStringList{"run", "raw 37+ 5 100"} << "0";
        QTest::newRow("each posting is taken once")
            << QStringList{"run", "note 37+ 0", "raw 37+ 5 100", "raw 37+ 6 101"} << "10";
        QTest::newRow("press and release are told apart")
            << QStringList{"run", "note 37+ 0", "raw 37- 5 100", "raw 37+ 6 101"} << "01";
        QTest::newRow("a posting is forgotten after a second")
            << QStringList{"run", "note 37+ 0", "raw 37+ 1001 100"} << "0";
        QTest::newRow("in our window after the stream matched it")
            << QStringList{"run", "note 37+ 0", "raw 37+ 5 100", "local 37+ 6 100"} << "11";
        QTest::newRow("in our window before the stream read it")
            << QStringList{"run", "note 37+ 0", "local 37+ 3 100", "raw 37+ 5 100"} << "11";
        QTest::newRow("the user's key in our window just after our chord went elsewhere")
            << QStringList{"run", "note 37+ 0", "raw 37+ 5 100", "reach 200", "local 37+ 300 250"} << "10";
        QTest::newRow("the stream read past it without claiming it")
            << QStringList{"run", "note 37+ 0", "reach 500", "local 37+ 5 400"} << "0";
        QTest::newRow("without the stream our window goes by the postings")
            << QStringList{"note 37+ 0", "local 37+ 5 100", "local 37+ 6 101"} << "10";
        QTest::newRow("stopping the stream forgets how far it read")
            << QStringList{"run", "reach 500", "stop", "note 37+ 0", "local 37+ 5 400"} << "1";
    }
    void ledger()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, taken);
        XTestKeySynth::Ledger ledger;
        QString got;
        for (const QString& s : steps) {
            const QStringList f = s.split(' ');
            if (f[0] == "run" || f[0] == "stop") {
                ledger.setRawRunning(f[0] == "run");
                continue;
            }
            if (f[0] == "reach") {
                ledger.rawReached(f[1].toUInt());
                continue;
            }
            const int key = f[1].chopped(1).toInt();
            const bool down = f[1].endsWith('+');
            const qint64 at = f[2].toLongLong();
            if (f[0] == "note")
                ledger.note(key, down, at);
            else if (f[0] == "raw")
                got += ledger.takeRaw(key, down, f[3].toUInt(), at) ? '1' : '0';
            else
                got += ledger.takeLocal(key, down, f[3].toUInt(), at) ? '1' : '0';
        }
        QCOMPARE(got, taken);
    }
};

QTEST_MAIN(LocalKeyMonitorTest)
#include "LocalKeyMonitorTest.moc"
