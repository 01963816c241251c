// Runs under scripts/e2e-env: elemscan drives the target app fixture over the real
// accessibility bus, X server and XTest, and finds tray icons in the desktop's tray
// (trayer, XEmbed) or, with a StatusNotifierWatcher on the bus, as StatusNotifierItems.
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <csignal>
#include <sys/types.h>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
QString binDir()
{
    // Root of the build tree. initTestCase skips the tests when this is empty.
    return qEnvironmentVariable("TAVI_TEST_BIN");
}

struct Answer {
    QJsonObject json;
    // Stays -1 only if the Answer is built without running elemscan.
    int exitCode = -1;
};

// One elemscan call; its whole standard output must be one JSON object.
Answer elemscan(const QStringList& args)
{
    QProcess p;
    p.start(binDir() + "/src/probe/elemscan", args);
    // qFatal aborts the whole test run, not just the current function, on a timeout of 60 s or on
    // output that is not one JSON object.
    if (!p.waitForFinished(60000))
        qFatal("elemscan did not finish: %s", qPrintable(args.join(' ')));
    const QByteArray out = p.readAllStandardOutput();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(out, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("elemscan %s printed no single JSON object: %s", qPrintable(args.join(' ')), out.constData());
    return {doc.object(), p.exitCode()};
}

// Depth-first search for the first node that matches.
QJsonObject findNode(const QJsonArray& nodes, const std::function<bool(const QJsonObject&)>& match)
{
    for (const QJsonValue& v : nodes) {
        const QJsonObject n = v.toObject();
        if (match(n))
            return n;
        const QJsonObject inner = findNode(n.value("children").toArray(), match);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}

QJsonObject byRole(const QJsonArray& nodes, const QString& role)
{
    return findNode(nodes, [&](const QJsonObject& n) { return n.value("role").toString() == role; });
}

int countNodes(const QJsonArray& nodes)
{
    // Counts every node at every depth; for example, a window with two leaf children gives 3.
    int n = 0;
    for (const QJsonValue& v : nodes)
        n += 1 + countNodes(v.toObject().value("children").toArray());
    return n;
}

// The fixture window, with the lines it printed.
class Target {
public:
    // Starting the process is not enough: the object is ok only after the fixture prints ready and
    // elemscan sees at least one node for its pid within 30 s, polled every 100 ms.
    explicit Target(const QStringList& args = {})
    {
        m_process.start(binDir() + "/tests/fixtures/targetapp", args);
        m_ok = m_process.waitForStarted(30000) && waitFor("ready");
        // The window is shown before the accessibility bridge has registered it.
        for (QDeadlineTimer until(30000); m_ok && !until.hasExpired();) {
            const Answer a = elemscan({"tree", "--pid", pidText()});
            if (a.json.value("nodeCount").toInt() > 0)
                return;
            QThread::msleep(100);
        }
        // Reached when the 30 s ran out, or when the start or ready wait had already failed.
        m_ok = false;
    }
    ~Target()
    {
        // SIGKILL also ends a process left stopped by SIGSTOP.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ok() const { return m_ok; }
    // Sends a raw signal to the fixture's pid, which aStoppedApplicationDoesNotHangTheProbe uses
    // to stop and resume it.
    void signal(int sig) { ::kill(pid_t(pid()), sig); }
    qint64 pid() const { return m_process.processId(); }
    QString pidText() const { return QString::number(pid()); }
    // Waits until the target has printed this line (up to 30 s).
    bool waitFor(const QString& line)
    {
        // The buffer is never cleared, so any line printed earlier, such as pressed, satisfies
        // every later wait for it. Lines are compared whole, and the last unfinished piece is
        // compared too.
        for (QDeadlineTimer until(30000); !until.hasExpired();) {
            m_buffer += m_process.readAllStandardOutput();
            for (const QByteArray& l : m_buffer.split('\n'))
                if (QString::fromUtf8(l) == line)
                    return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }
    // Only the top-level children array is returned; nodeCount and truncated are dropped.
    QJsonArray tree() { return elemscan({"tree", "--pid", pidText()}).json.value("children").toArray(); }

private:
    QProcess m_process;
    QByteArray m_buffer;
    bool m_ok = false;
};

// A fixture that only talks through its standard output (tray icon, watcher).
class Fixture {
public:
    Fixture(const QString& name, const QStringList& args = {})
    {
        m_process.start(binDir() + "/tests/fixtures/" + name, args);
        // Ready only after the fixture prints ready, with up to 10 s for the process itself to
        // start.
        m_ok = m_process.waitForStarted(10000) && waitFor("ready");
    }
    ~Fixture()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ok() const { return m_ok; }
    qint64 pid() const { return m_process.processId(); }
    QString pidText() const { return QString::number(pid()); }
    // Waits until the fixture has printed this line (up to 20 s).
    bool waitFor(const QString& line)
    {
        // Counts iterations rather than time: each one waits at most 100 ms, but steady output
        // without the line ends the 200 tries sooner.
        for (int i = 0; i < 200; ++i) {
            m_buffer += m_process.readAllStandardOutput();
            for (const QByteArray& l : m_buffer.split('\n'))
                if (QString::fromUtf8(l) == line)
                    return true;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

private:
    QProcess m_process;
    QByteArray m_buffer;
    bool m_ok = false;
};

// A popup of the process on screen: Qt's menus are override-redirect top-level windows.
bool popupShown(qint64 pid)
{
    // Opens its own connection, because the test object has no display of its own, and closes it
    // before returning on every path.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    bool shown = false;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !shown; ++i) {
            XWindowAttributes a{};
            // Only mapped, viewable override-redirect windows at least 40 px wide count;
            // everything else among the root's children is skipped.
            if (!XGetWindowAttributes(d, children[i], &a) || !a.override_redirect || a.map_state != IsViewable || a.width < 40)
                continue;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Reads one CARDINAL item of _NET_WM_PID. Xlib returns format-32 data as an array of
            // long, hence the unsigned long read.
            if (XGetWindowProperty(d, children[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
                shown = count == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid;
                XFree(data);
            }
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(d);
    return shown;
}

// The status items of a process once it has as many as wanted (tray hosts embed icons
// asynchronously).
QJsonArray statusItemsOf(const QString& pid, int wanted)
{
    QJsonArray items;
    // Polls up to 200 times, sleeping 100 ms between tries. The last list is returned even if it
    // is still short, so callers check its size themselves.
    for (int i = 0; i < 200; ++i) {
        items = elemscan({"statusbar", "--pid", pid}).json.value("items").toArray();
        if (items.size() >= wanted)
            break;
        QThread::msleep(100);
    }
    return items;
}
} // namespace

class ElemscanTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Target> m_target;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || binDir().isEmpty())
            QSKIP("needs scripts/e2e-env");
        const Answer perm = elemscan({"perm"});
        // Every later command needs accessibility access, so an untrusted probe stops the suite
        // here.
        QCOMPARE(perm.json.value("accessibilityTrusted").toBool(), true);
        QCOMPARE(perm.exitCode, 0);
        // The shared fixture used by the following tests; tests that need a fresh window build
        // their own Target.
        m_target = std::make_unique<Target>(QStringList{"--field-name", ""});
        QVERIFY(m_target->ok());
    }

    void cleanupTestCase() { m_target.reset(); }

    void appsListsTheTarget()
    {
        const Answer a = elemscan({"apps"});
        QCOMPARE(a.exitCode, 0);
        QJsonObject mine;
        // If the target's pid is missing from the list, mine stays empty and the name comparison
        // below fails.
        for (const QJsonValue& v : a.json.value("apps").toArray())
            if (v["pid"].toInteger() == m_target->pid())
                mine = v.toObject();
        QCOMPARE(mine.value("name").toString(), QStringLiteral("targetapp"));
        QVERIFY(!mine.value("bundleId").toString().isEmpty());
        QVERIFY(mine.value("active").isBool());
    }

    void appNameMatchesInAnotherCase()
    {
        // The process is named targetapp, so a match for TargetApp shows that app names are
        // matched without regard to case.
        const Answer a = elemscan({"tree", "--app", "TargetApp"});
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.json.value("pid").toInteger(), m_target->pid());
    }

    void treeFindsButtonAndFieldWithPaths()
    {
        const QJsonArray tree = m_target->tree();
        // The top level of the tree is the fixture's window.
        QCOMPARE(tree.first()["role"].toString(), QStringLiteral("AXWindow"));
        QCOMPARE(tree.first()["label"].toString(), QStringLiteral("Tavi Target"));
        const QJsonObject button = byRole(tree, "AXButton");
        QCOMPARE(button.value("label").toString(), QStringLiteral("Press"));
        QVERIFY(button.value("actions").toArray().contains("AXPress"));
        QCOMPARE(button.value("interactive").toBool(), true);
        const QJsonObject field = byRole(tree, "AXTextField");
        QCOMPARE(field.value("interactive").toBool(), true);
        QVERIFY(!button.value("path").toString().isEmpty());
        QVERIFY(!field.value("path").toString().isEmpty());
        // The frame is read later to aim clicks, so it must have a real width.
        QVERIFY(field.value("frame").toObject().value("w").toDouble() > 0);
    }

    void pressClicksTheButton()
    {
        const QString path = byRole(m_target->tree(), "AXButton").value("path").toString();
        const Answer a = elemscan({"press", "--pid", m_target->pidText(), "--path", path});
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.json.value("label").toString(), QStringLiteral("Press"));
        // The fixture prints pressed when the button is activated, which proves the press reached
        // the app and not only the accessibility bus.
        QVERIFY(m_target->waitFor("pressed"));
    }

    void pathsSkipEmptyAndNonNumericParts()
    {
        const QStringList parts = byRole(m_target->tree(), "AXButton").value("path").toString().split('.');
        // For a path such as 0.1.2 this tries .0..1..2 and 0.x.1.x.2. Both must still reach the
        // button, and the probe must echo the path exactly as given.
        for (const QString& path : {"." + parts.join(".."), parts.join(".x.")}) {
            const Answer a = elemscan({"press", "--pid", m_target->pidText(), "--path", path});
            QCOMPARE(a.exitCode, 0);
            QCOMPARE(a.json.value("path").toString(), path);
            QCOMPARE(a.json.value("role").toString(), QStringLiteral("AXButton"));
        }
    }

    void settextFillsTheFieldAndTheTreeShowsIt()
    {
        const QString path = byRole(m_target->tree(), "AXTextField").value("path").toString();
        const Answer a = elemscan({"settext", "--pid", m_target->pidText(), "--path", path, "--text", "你好 probe"});
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.json.value("set").toString(), QStringLiteral("你好 probe"));
        QVERIFY(m_target->waitFor("text:你好 probe"));
        // The tree must show the new value as the field's label, not just the fixture's output.
        QCOMPARE(byRole(m_target->tree(), "AXTextField").value("label").toString(), QStringLiteral("你好 probe"));
    }

    void settextOnStaticTextIsNotAnError()
    {
        const QString path = byRole(m_target->tree(), "AXStaticText").value("path").toString();
        const Answer a = elemscan({"settext", "--pid", m_target->pidText(), "--path", path, "--text", "x"});
        QCOMPARE(a.exitCode, 0);
        // toBool(true) makes a missing ok key fail as well; the call exits with 0 but reports ok
        // as false.
        QCOMPARE(a.json.value("ok").toBool(true), false);
        QVERIFY(a.json.value("error").toString().startsWith(QStringLiteral("该控件不支持 AXValue 设值 err=")));
    }

    void winframeAndShotAgree()
    {
        const Answer frame = elemscan({"winframe", "--pid", m_target->pidText()});
        // The whole answer must be exactly this object, the fixture window's fixed geometry of 480
        // by 240 at 100,100.
        QCOMPARE(frame.json, (QJsonObject{{"ok", true}, {"x", 100}, {"y", 100}, {"w", 480}, {"h", 240}}));
        const QString out = m_dir.filePath("target.png");
        const Answer shot = elemscan({"shot", "--pid", m_target->pidText(), "--out", out});
        QCOMPARE(shot.exitCode, 0);
        QCOMPARE(shot.json.value("mode").toString(), QStringLiteral("windowId"));
        QVERIFY(shot.json.value("windowId").toDouble() > 0);
        const QImage image(out);
        // A shot by window id captures exactly the window's size.
        QCOMPARE(image.size(), QSize(480, 240));
    }

    void clickAndKeyReachTheWindow()
    {
        const QJsonObject button = byRole(m_target->tree(), "AXButton");
        const QJsonObject f = button.value("frame").toObject();
        // Aims at the button's centre; for example, a frame with x 200 and w 80 gives x 240.
        const Answer click = elemscan({"click", "--x", QString::number(f["x"].toDouble() + f["w"].toDouble() / 2),
                                       "--y", QString::number(f["y"].toDouble() + f["h"].toDouble() / 2)});
        QCOMPARE(click.exitCode, 0);
        QVERIFY(m_target->waitFor("pressed"));

        const QString field = byRole(m_target->tree(), "AXTextField").value("path").toString();
        // The field is emptied first so that the single key press yields exactly text:a.
        elemscan({"settext", "--pid", m_target->pidText(), "--path", field, "--text", ""});
        // The window is activated so the key event reaches it.
        QCOMPARE(elemscan({"activate", "--pid", m_target->pidText()}).exitCode, 0);
        const Answer key = elemscan({"key", "--code", "0"});
        QCOMPARE(key.exitCode, 0);
        QVERIFY(m_target->waitFor("text:a"));
    }

    void statusItemsAreAbsentHere()
    {
        const Answer a = elemscan({"statusbar", "--pid", m_target->pidText()});
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.json.value("items").toArray().size(), 0);
        // With no items, pressing index 0 must fail with exit code 1.
        QCOMPARE(elemscan({"pressstatus", "--pid", m_target->pidText(), "--index", "0"}).exitCode, 1);
    }

    void trayIconIsAStatusItem_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("via");
        QTest::addColumn<QString>("activation");
        // A press is a left click at the icon's centre; the fixture opens its menu on it,
        // as a status item does. Its menu also opens as the context menu (right button).
        QTest::newRow("press") << QStringList{} << "click" << "activated:3";
        // Asking for AXShowMenu is carried out through AXPress and yields activated:1.
        QTest::newRow("show menu") << QStringList{"--action", "AXShowMenu"} << "AXPress" << "activated:1";
    }
    void trayIconIsAStatusItem()
    {
        QFETCH(QStringList, extra);
        QFETCH(QString, via);
        QFETCH(QString, activation);
        Fixture tray("trayapp");
        QVERIFY(tray.ok());
        const QJsonArray items = statusItemsOf(tray.pidText(), 1);
        QCOMPARE(items.size(), 1);
        // No watcher runs here, so the icon comes from the desktop tray, and the only action
        // offered is AXShowMenu.
        QCOMPARE(items.first().toObject(), (QJsonObject{{"index", 0}, {"role", "AXMenuBarItem"}, {"label", "trayapp"},
                                                        {"actions", QJsonArray{"AXShowMenu"}}}));
        // No popup may be open before the press, so the check after it means something.
        QVERIFY(!popupShown(tray.pid()));

        const Answer a = elemscan(QStringList{"pressstatus", "--pid", tray.pidText(), "--index", "0"} + extra);
        QCOMPARE(a.exitCode, 0);
        QCOMPARE(a.json.value("via").toString(), via);
        if (via == QLatin1String("click")) {
            // trayer sits at the top right of the 1280-wide screen.
            QVERIFY(a.json.value("x").toDouble() > 1100);
            QVERIFY(a.json.value("y").toDouble() < 30);
        }
        QVERIFY(tray.waitFor(activation));
        QVERIFY(tray.waitFor("menu:shown"));
        // The fixture saying menu:shown is not enough; an override-redirect window of its pid must
        // actually be on screen.
        QTRY_VERIFY_WITH_TIMEOUT(popupShown(tray.pid()), 20000);
    }

    void statusNotifierItemIsAStatusItem()
    {
        // With a watcher started first, the icon registers as a StatusNotifierItem.
        Fixture watcher("sniwatcher");
        QVERIFY(watcher.ok());
        // Held through a pointer so the fixture can be ended in the middle of the test.
        auto tray = std::make_unique<Fixture>("trayapp");
        QVERIFY(tray->ok());
        const QJsonArray items = statusItemsOf(tray->pidText(), 1);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject(), (QJsonObject{{"index", 0}, {"role", "AXMenuBarItem"}, {"label", "trayapp"},
                                                        {"actions", QJsonArray{"AXPress", "AXShowMenu"}}}));
        const Answer press = elemscan({"pressstatus", "--pid", tray->pidText(), "--index", "0"});
        QCOMPARE(press.json, (QJsonObject{{"ok", true}, {"index", 0}, {"action", "AXPress"}, {"label", "trayapp"}, {"via", "AXPress"}}));
        QVERIFY(tray->waitFor("activated:3"));
        QVERIFY(tray->waitFor("menu:shown"));
        QTRY_VERIFY_WITH_TIMEOUT(popupShown(tray->pid()), 20000);

        // Its items leave with the process; a process without an icon has none.
        const QString gone = tray->pidText();
        tray.reset();
        // Polls for up to 20 s until the ended process has no items left.
        QTRY_COMPARE_WITH_TIMEOUT(elemscan({"statusbar", "--pid", gone}).json.value("items").toArray().size(), 0, 20000);
        Fixture plain("trayapp", {"--no-icon"});
        QVERIFY(plain.ok());
        const Answer none = elemscan({"statusbar", "--pid", plain.pidText()});
        // A process without an icon gets ok true, an empty list and a note, not an error.
        QCOMPARE(none.json, (QJsonObject{{"ok", true}, {"items", QJsonArray()}, {"note", "该 App 没有 AXExtrasMenuBar(无状态栏项)"}}));
    }

    void aStoppedTrayApplicationDoesNotHangTheProbe()
    {
        Fixture watcher("sniwatcher");
        QVERIFY(watcher.ok());
        Fixture tray("trayapp");
        QVERIFY(tray.ok());
        QCOMPARE(statusItemsOf(tray.pidText(), 1).size(), 1);
        ::kill(pid_t(tray.pid()), SIGSTOP);
        const Answer list = elemscan({"statusbar", "--pid", tray.pidText()});
        const Answer press = elemscan({"pressstatus", "--pid", tray.pidText(), "--index", "0"});
        ::kill(pid_t(tray.pid()), SIGCONT);
        // Still listed, without the label it could not tell; the press is refused, not hung.
        QCOMPARE(list.json.value("count").toInt(), 1);
        // The item is still counted, but its label is null because the stopped process could not
        // answer.
        QVERIFY(list.json["items"][0]["label"].isNull());
        QCOMPARE(press.exitCode, 1);
        // The press fails with exit code 1 and this exact message rather than hanging.
        QCOMPARE(press.json.value("error").toString(), QStringLiteral("AXPress 失败(err=-25204)且拿不到坐标无法点击 index=0"));
    }

    void offScreenWindowFallsBackToItsFrame()
    {
        // A fresh window, since moving the shared target would break tests that expect its frame
        // at 100,100.
        Target t;
        QVERIFY(t.ok());
        const QString out = m_dir.filePath("off.png");
        const Answer before = elemscan({"shot", "--pid", t.pidText(), "--out", out});
        QCOMPARE(before.json.value("mode").toString(), QStringLiteral("windowId"));
        QProcess move;
        // The window id from the first shot is what xdotool moves.
        move.start("xdotool", {"windowmove", QString::number(qint64(before.json.value("windowId").toDouble())), "1000", "700"});
        QVERIFY(move.waitForFinished(10000));
        // Waits until the probe itself reports the new position before taking the second shot.
        QTRY_COMPARE_WITH_TIMEOUT(elemscan({"winframe", "--pid", t.pidText()}).json.value("x").toInt(), 1000, 10000);
        const Answer a = elemscan({"shot", "--pid", t.pidText(), "--out", out});
        QCOMPARE(a.json.value("mode").toString(), QStringLiteral("region"));
        QCOMPARE(a.json.value("region").toString(), QStringLiteral("1000,700,480,240"));
        // Only the part on the 1280x800 screen has pixels.
        QCOMPARE(QImage(out).size(), QSize(280, 100));
    }

    void aStoppedApplicationDoesNotHangTheProbe()
    {
        Target t;
        QVERIFY(t.ok());
        t.signal(SIGSTOP);
        // The tree call must still return with exit code 0 while the target is stopped.
        const Answer tree = elemscan({"tree", "--pid", t.pidText()});
        const Answer press = elemscan({"press", "--pid", t.pidText(), "--path", "0.1"});
        t.signal(SIGCONT);
        QCOMPARE(tree.exitCode, 0);
        // The press at a fixed path must report failure instead of hanging, and a missing ok key
        // counts as a failure too.
        QCOMPARE(press.json.value("ok").toBool(true), false);
    }

    void longLabelsAreCut()
    {
        // One character over the 80 kept below, so exactly the 81st character is cut.
        const QString label = QString(81, u'L');
        Target t({"--label", label});
        QVERIFY(t.ok());
        const QJsonObject node = findNode(t.tree(), [](const QJsonObject& n) { return n.value("label").toString().startsWith("LLL"); });
        QCOMPARE(node.value("label").toString(), label.left(80));
    }

    void bigTreesStopAt1200Nodes()
    {
        Target t({"--widgets", "1300"});
        QVERIFY(t.ok());
        const Answer a = elemscan({"tree", "--pid", t.pidText()});
        // The fixture has more than 1300 nodes, but the probe stops at 1200 and says so.
        QCOMPARE(a.json.value("nodeCount").toInt(), 1200);
        QCOMPARE(a.json.value("truncated").toBool(), true);
        // The nodes actually returned match nodeCount, so truncation is not only in the reported
        // count.
        QCOMPARE(countNodes(a.json.value("children").toArray()), 1200);
    }
};

QTEST_GUILESS_MAIN(ElemscanTest)
#include "ElemscanTest.moc"
