// Typer::type seen from two sides.
//  - pasteWithoutPause: cost of one paste from the call to the key-up being posted,
//    without the 40 ms pause. With TAVI_PLATFORM=fake it is our own work (log line,
//    clipboard save/set, chord); under scripts/e2e-env without it, QClipboard, the X
//    selection transfer and XTest on a real X server.
//  - mainThreadBlock: under scripts/e2e-env only. The longest stretch the main thread
//    goes without turning its event loop (a 1 ms timer and the largest gap between its
//    ticks) while a background thread pastes with a 20 MB image on the clipboard, and
//    again while the restore puts it back. Budget: 16 ms.
//  - mainThreadBlockServingTheImage: the same probe while another program pastes the
//    image this process put back.
#include "core/Dispatch.h"
#include "core/Typer.h"
#include "platform/Platform.h"
#include "e2e/support/NoisePng.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <xcb/xcb.h>

namespace {
// Runs fn on a background thread; the main thread turns its event loop meanwhile, as it
// does in the app (it serves our own clipboard).
void inBackground(const std::function<void()>& fn)
{
    QEventLoop loop;
    onBackground([&] {
        fn();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
}

// The largest gap between the ticks of a 1 ms timer, in milliseconds.
class LatencyProbe {
public:
    LatencyProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longestNs = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    double stop()
    {
        tick();
        m_timer.stop();
        return double(m_longestNs) / 1e6;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longestNs = std::max(m_longestNs, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_longestNs = 0;
};

void copyWithXclip(const QByteArray& mime, const QByteArray& data)
{
    QProcess p;
    p.start("xclip", {"-selection", "clipboard", "-t", QString::fromLatin1(mime), "-i"});
    p.write(data);
    p.closeWriteChannel();
    QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 30000);
}

// A clipboard owner that never answers: it takes the selection and never reads again.
xcb_connection_t* silentOwner()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, 0, w, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
    xcb_set_selection_owner(c, w, a->atom, XCB_CURRENT_TIME);
    free(a);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return c;
}

// Turns the event loop until done() or the time is up. Unlike QTest::qWait it never
// sleeps between turns, so it adds no gaps of its own to what the probe sees.
void turnUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
}

void waitForRestore()
{
    turnUntil([] { return !Typer::restorePending(); }, 30000);
}
} // namespace

class TyperBench : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QByteArray m_png;

private slots:
    void initTestCase()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        qInfo() << "platform kind" << int(Platform::get().kind()) << "(0 fake, 1 X11, 2 null)";
    }

    void pasteWithoutPause_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << QStringLiteral("好的");
        QTest::newRow("paragraph") << QStringLiteral("今天的会议改到下午三点,请大家提前准备好材料。").repeated(10);
    }
    void pasteWithoutPause()
    {
        QFETCH(QString, text);
        QBENCHMARK {
            inBackground([&] { Typer::pasteNow(text, 0); });
        }
    }

    void mainThreadBlock_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("idle, for comparison") << "none";
        QTest::newRow("20 MB image from another program") << "xclip";
        QTest::newRow("20 MB image this process put back") << "ours";
        QTest::newRow("an owner that never answers") << "silent";
    }
    void mainThreadBlock()
    {
        QFETCH(QString, clipboard);
        if (Platform::get().kind() != Platform::Kind::X11)
            QSKIP("needs an X server (scripts/e2e-env)");
        waitForRestore();
        if (m_png.isEmpty()) {
            m_png = noisePng(2600, 2600, 11);
            qInfo() << "image" << m_png.size() / (1024.0 * 1024.0) << "MB";
        }
        xcb_connection_t* silent = nullptr;
        if (clipboard == "xclip" || clipboard == "ours")
            copyWithXclip("image/png", m_png);
        if (clipboard == "ours") {
            // A first paste and its restore leave the image served by this process.
            inBackground([] { Typer::type(QStringLiteral("先")); });
            waitForRestore();
        }
        if (clipboard == "silent")
            silent = silentOwner();

        LatencyProbe probe;
        QElapsedTimer took;
        probe.start();
        took.start();
        if (clipboard == "none")
            turnUntil([] { return false; }, 300);
        else
            inBackground([] { Typer::type(QStringLiteral("好的")); });
        const qint64 typeMs = took.elapsed();
        const double duringType = probe.stop();
        probe.start();
        waitForRestore();
        const double duringRestore = probe.stop();
        if (silent)
            xcb_disconnect(silent);
        qInfo().noquote() << QStringLiteral("%1: Typer.type %2 ms; longest main-thread block %3 ms during it, %4 ms "
                                            "during the restore (budget 16 ms)")
                                 .arg(QString::fromLatin1(QTest::currentDataTag()))
                                 .arg(typeMs)
                                 .arg(duringType, 0, 'f', 2)
                                 .arg(duringRestore, 0, 'f', 2);
        QTest::setBenchmarkResult(std::max(duringType, duringRestore), QTest::WalltimeMilliseconds);
    }

    // Not Typer's own work, but the price of holding the image: Qt hands it out from the
    // main thread whenever another program pastes it.
    void mainThreadBlockServingTheImage()
    {
        if (Platform::get().kind() != Platform::Kind::X11)
            QSKIP("needs an X server (scripts/e2e-env)");
        waitForRestore();
        if (m_png.isEmpty())
            m_png = noisePng(2600, 2600, 11);
        copyWithXclip("image/png", m_png);
        inBackground([] { Typer::type(QStringLiteral("先")); });
        waitForRestore();

        LatencyProbe probe;
        probe.start();
        QProcess reader;
        reader.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
        QByteArray got;
        turnUntil([&] {
            got += reader.readAllStandardOutput();
            return reader.state() == QProcess::NotRunning;
        }, 30000);
        got += reader.readAllStandardOutput();
        const double longest = probe.stop();
        QCOMPARE(got.size(), m_png.size());
        qInfo().noquote() << QStringLiteral("another program pastes the 20 MB image: longest main-thread block %1 ms")
                                 .arg(longest, 0, 'f', 2);
        QTest::setBenchmarkResult(longest, QTest::WalltimeMilliseconds);
    }

    void cleanupTestCase()
    {
        // Let the scheduled restores run before the process goes.
        waitForRestore();
    }
};

QTEST_MAIN(TyperBench)
#include "TyperBench.moc"
