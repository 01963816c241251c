/*
 * Integration tests that drive ProjectDirector against a fake engine, and also test
 * LoginShellPath, EngineDeployer and OneShotRun. The fake engine is a Python script written into
 * the deploy folder as director.py. It prints one JSON event per line and reads approval replies
 * from standard input. Each engine test builds a RecordingView and a director, adds folder p, sets
 * running, launches with arguments, and then polls the view's log or the director's state.
 * initTestCase sets TAVI_HOME and SHELL once for the whole run. init installs a fresh FakePlatform
 * before every test function.
 */
#include "../../unit/director/RecordingView.h"
#include "director/EngineDeployer.h"
#include "director/LoginShellPath.h"
#include "director/OneShotRun.h"
#include "director/ProjectDirector.h"
#include "platform/fake/FakePlatform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <signal.h>

namespace {
// A process that is gone or only a zombie waiting to be reaped.
bool gone(qint64 pid)
{
    // Signal 0 sends nothing and only checks that the pid can be signalled. A failure is taken to
    // mean the process no longer exists.
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    // A zombie still answers kill, so its state field in /proc is read. The ") Z " pattern matches
    // the state letter that follows the command name in parentheses. If the file cannot be opened,
    // the result is false, and a polling caller sees kill fail on a later try.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

// QVERIFY inside this void helper only returns from the helper, after recording the failure for
// the running test.
void writeScript(const QString& path, const QByteArray& body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    // Owner-only read, write and execute permissions are set after closing, so the script can be
    // run as a program.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// QStringList::contains matches a whole log entry, so the expected line must be exact, including
// any trailing newline.
bool shown(const RecordingView& v, const QString& line) { return v.log.contains(line); }
} // namespace

class EngineRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // Folder holding the fake director.py; it is handed to each ProjectDirector.
    QString m_deploy;

    // The fake engine: `body` is Python run as director.py.
    void engine(const QByteArray& body)
    {
        // The prefix imports what the bodies use and defines ev. ev prints keyword arguments as
        // one JSON line and flushes, so each event reaches the director at once instead of sitting
        // in Python's buffer.
        writeScript(m_deploy + "/director.py", "import json, os, signal, subprocess, sys, time\n"
                                               "def ev(**k):\n    print(json.dumps(k), flush=True)\n"
                                               + body);
    }

private slots:
    void initTestCase()
    {
        // Must be set before any director or deployer looks up its home.
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        // shellChoice shows that shellFor keeps /bin/sh as given.
        qputenv("SHELL", "/bin/sh");
        m_deploy = m_home.path() + "/engine";
        QDir().mkpath(m_deploy);
        // Project folder added by each engine test.
        QDir().mkpath(m_home.path() + "/p");
    }
    void init() { FakePlatform::installFresh(); }

    void approvalRoundTrip()
    {
        // The engine asks for approval 7 and echoes the one line it reads from stdin. It then
        // echoes its arguments joined by spaces. It ends with a done event written without a
        // trailing newline, so the last event arrives just before end of file.
        engine("ev(kind='need_approval', id=7, text='装依赖')\n"
               "ev(kind='say', text=sys.stdin.readline())\n"
               "ev(kind='say', text=' '.join(sys.argv[1:]))\n"
               "sys.stdout.write(json.dumps({'kind': 'done', 'ok': True, 'text': 'end'}))\n");
        RecordingView v;
        ProjectDirector d(v, m_deploy);
        d.addProject(m_home.path() + "/p");
        d.setRunning(true);
        d.launchEngine({"/p", "-h"});
        QTRY_VERIFY_WITH_TIMEOUT(d.barVisible(DirectorView::Bar::Approval), 20000);
        // Approving writes the reply line to the engine's stdin. readline keeps the newline, which
        // is why the expected bubble below ends in "\n".
        d.onApprove();
        QTRY_VERIFY_WITH_TIMEOUT(!d.running(), 20000);
        QVERIFY(shown(v, "bubble director: {\"kind\":\"approval\",\"id\":7,\"allow\":true}\n"));
        // The arguments {"/p", "-h"} joined by a space give "/p -h".
        QVERIFY(shown(v, "bubble director: /p -h"));
        // The done event with ok true must produce the feed line. On failure, the whole log is
        // printed.
        QVERIFY2(shown(v, "feed: ✓ 这步完成"), qPrintable(v.log.join('\n')));
    }

    // A "done" from a process that lives on must not end the run after it.
    void doneThenLingering()
    {
        // The first run reports done and then stays alive for 2 s before printing one more line.
        // The second run asks for approval and reports the reply it gets.
        engine("if sys.argv[1] == 'first':\n"
               "    ev(kind='done', ok=True, text='first done')\n"
               "    time.sleep(2)\n"
               "    ev(kind='say', text='late line')\n"
               "else:\n"
               "    ev(kind='need_approval', id=3, text='second')\n"
               "    ev(kind='say', text='got ' + sys.stdin.readline().strip())\n"
               "    ev(kind='done', ok=True, text='second done')\n");
        RecordingView v;
        ProjectDirector d(v, m_deploy);
        d.addProject(m_home.path() + "/p");
        d.setRunning(true);
        d.launchEngine({"first"});
        // The done event alone ends the run, even though the first process is still sleeping.
        QTRY_VERIFY_WITH_TIMEOUT(!d.running(), 20000);
        d.setRunning(true);
        d.launchEngine({"second"});
        QTRY_VERIFY_WITH_TIMEOUT(d.barVisible(DirectorView::Bar::Approval), 20000);
        // 2500 ms is longer than the first process's 2 s sleep, so its late line and its exit fall
        // inside the second run.
        QTest::qWait(2500);  // the first run's end would land here
        QVERIFY(d.running());
        // Denying sends allow false, which the engine echoes back with its newline stripped.
        d.onDeny();
        QTRY_VERIFY_WITH_TIMEOUT(shown(v, "bubble director: second done"), 20000);
        QVERIFY(shown(v, "bubble director: got {\"kind\":\"approval\",\"id\":3,\"allow\":false}"));
        // Output from the earlier process must never reach the view once a newer run owns it.
        QVERIFY(!shown(v, "bubble director: late line"));
    }

    void stopEndsTheGroup()
    {
        const QString pidFile = m_home.path() + "/child.pid";
        // Both the engine and its shell child ignore SIGTERM. The engine writes the child's pid to
        // the file named by argv[1] and then loops forever. So the stop has to end both processes,
        // not only the engine.
        engine("signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
               "c = subprocess.Popen(['sh', '-c', 'trap \"\" TERM; while true; do sleep 1; done'])\n"
               "open(sys.argv[1], 'w').write(str(c.pid))\n"
               "ev(kind='progress', text='working')\n"
               "while True: time.sleep(1)\n");
        RecordingView v;
        ProjectDirector d(v, m_deploy);
        d.addProject(m_home.path() + "/p");
        d.setRunning(true);
        d.launchEngine({pidFile});
        // The pid file is written before the progress event, so once the event shows, the file is
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT(shown(v, "feed: · working"), 20000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 child = f.readAll().toLongLong();
        // The child must be alive before the stop for the later check to mean anything.
        QVERIFY(child > 0 && !gone(child));
        d.onStop();
        // The stop line is checked without polling: it is expected to appear within onStop itself.
        QVERIFY(shown(v, "feed: ■ 已停止"));
        QTRY_VERIFY_WITH_TIMEOUT(!d.running(), 20000);
        // gone treats a zombie as ended, so the test does not depend on when the orphaned child
        // gets reaped.
        QTRY_VERIFY_WITH_TIMEOUT(gone(child), 20000);
    }

    void argumentsTooLong()
    {
        engine("ev(kind='done', ok=True, text='should not run')\n");
        RecordingView v;
        ProjectDirector d(v, m_deploy);
        d.addProject(m_home.path() + "/p");
        d.setRunning(true);
        // One argument of 133120 characters exceeds Linux's per-argument limit of 131072 bytes.
        // The launch must fail at once: no run, and exactly one failure bubble.
        d.launchEngine({"/p", QString(130 * 1024, 'x')});
        QVERIFY(!d.running());
        QVERIFY(v.log.filter("bubble director: 启动失败:").size() == 1);
        // The half-second wait shows that no engine was started later.
        QTest::qWait(500);
        QVERIFY(!shown(v, "bubble director: should not run"));
    }

    void loginShellPath_data()
    {
        QTest::addColumn<QByteArray>("shell");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QString>("path");
        // Each row's script stands in for the login shell. fallback true means discover must
        // return fallback("/h"). The scripts run the command they receive as their second
        // argument. A script that prints nothing, one that sleeps past the 5000 ms bound, and one
        // that exports a PATH with no slash all fall back. The noisy profile's echoed lines are
        // ignored, and its exported PATH is kept.
        QTest::newRow("no output") << QByteArray("#!/bin/sh\nexit 0\n") << true << "";
        QTest::newRow("a 6 s sleep") << QByteArray("#!/bin/sh\nsleep 6\nexec /bin/sh -c \"$2\"\n") << true << "";
        QTest::newRow("a noisy profile") << QByteArray("#!/bin/sh\necho 'Welcome /home/x'\necho '/not/path'\nPATH=/opt/a:/usr/bin\nexport PATH\nexec /bin/sh -c \"$2\"\n")
                                         << false << "/opt/a:/usr/bin";
        QTest::newRow("a path without a slash") << QByteArray("#!/bin/sh\nPATH=nothing\nexport PATH\nexec /bin/sh -c \"$2\"\n") << true << "";
    }
    void loginShellPath()
    {
        QFETCH(QByteArray, shell);
        QFETCH(bool, fallback);
        QFETCH(QString, path);
        const QString file = m_home.path() + "/fake-shell";
        writeScript(file, shell);
        // 5000 ms is the time allowed for the shell to answer.
        const QString got = LoginShellPath::discover(file, "/h", 5000);
        QCOMPARE(got, fallback ? LoginShellPath::fallback("/h") : path);
        // The fallback is built from the given home: home/.local/bin first, then the system
        // folders.
        QCOMPARE(LoginShellPath::fallback("/h"), QString("/h/.local/bin:/usr/local/bin:/usr/bin:/bin"));
    }

    void deployment()
    {
        // Resources live under res/engine; the deploy target is cfg/auto-iterate/engine, which
        // already holds an old director.py.
        const QString res = m_home.path() + "/res";
        const QString dep = m_home.path() + "/cfg/auto-iterate/engine";
        QDir().mkpath(res + "/engine/mp-tools");
        QDir().mkpath(res + "/engine/uitester/lib");
        writeScript(res + "/engine/director.py", "new");
        writeScript(res + "/engine/notes.txt", "not a script");
        writeScript(res + "/engine/uitester/lib/t.py", "t");
        writeScript(res + "/engine/mp-tools/run-acceptance.js", "js");
        QDir().mkpath(dep);
        writeScript(dep + "/director.py", "old");
        // The test expects the following: director.py is replaced and executable; notes.txt is not
        // copied; nested uitester files are copied; mp-tools lands beside the engine folder, not
        // inside it; no package.json is created there; and no "*.tmp-*" files are left behind.
        EngineDeployer::deploy(res, dep);
        QFile f(dep + "/director.py");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("new"));
        QVERIFY(f.permissions() & QFile::ExeOwner);
        QVERIFY(!QFile::exists(dep + "/notes.txt"));
        QVERIFY(QFile::exists(dep + "/uitester/lib/t.py"));
        QVERIFY(QFile::exists(m_home.path() + "/cfg/auto-iterate/mp-tools/run-acceptance.js"));
        QVERIFY(!QFile::exists(m_home.path() + "/cfg/auto-iterate/mp-tools/package.json"));
        QCOMPARE(QDir(dep).entryList({"*.tmp-*"}, QDir::Files), QStringList{});
    }

    void probeIsDeployedBesideTheTestScripts()
    {
        // An installed app holds the probe among its resources as a link to its own copy.
        const QString res = m_home.path() + "/probe-res";
        const QString dep = m_home.path() + "/probe-cfg/engine";
        QDir().mkpath(res + "/engine/uitester/__pycache__");
        QDir().mkpath(m_home.path() + "/lib");
        writeScript(m_home.path() + "/lib/elemscan", "#!/bin/sh\necho probe\n");
        QFile::setPermissions(m_home.path() + "/lib/elemscan", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The resource is a symbolic link to lib/elemscan, as in an installed app.
        QVERIFY(QFile::link(m_home.path() + "/lib/elemscan", res + "/engine/uitester/elemscan"));
        writeScript(res + "/engine/uitester/uitest_driver.py", "driver");
        writeScript(res + "/engine/uitester/__pycache__/uitools.pyc", "bytecode");
        QDir().mkpath(dep + "/uitester");
        // A stale copy at the target must be replaced.
        writeScript(dep + "/uitester/elemscan", "stale");
        // When the resources hold the probe, bundledElemscan returns that path itself, link and
        // all.
        QCOMPARE(EngineDeployer::bundledElemscan(res), res + "/engine/uitester/elemscan");
        EngineDeployer::deploy(res, dep);
        const QFileInfo probe(dep + "/uitester/elemscan");
        // The deployed probe is a regular executable file holding the link target's contents.
        QVERIFY(!probe.isSymLink());
        QVERIFY(probe.isExecutable());
        QFile f(probe.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("#!/bin/sh\necho probe\n"));
        QVERIFY(QFile::exists(dep + "/uitester/uitest_driver.py"));
        // The __pycache__ folder is not deployed.
        QVERIFY(!QFile::exists(dep + "/uitester/__pycache__"));
        QCOMPARE(QDir(dep + "/uitester").entryList({"*.tmp-*"}, QDir::Files), QStringList{});
        // Without one among the resources (a build), the copy beside the binary is the one.
        const QString empty = m_home.path() + "/no-probe-res";
        QDir().mkpath(empty + "/engine/uitester");
        const QString beside = QCoreApplication::applicationDirPath() + "/elemscan";
        // Without a probe among the resources, the result is applicationDirPath/elemscan if that
        // file is executable, and an empty string otherwise.
        QCOMPARE(EngineDeployer::bundledElemscan(empty), QFileInfo(beside).isExecutable() ? beside : QString());
    }

    void oneShotBounds_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("out");
        // Every row runs under a 1500 ms bound. The sleep 30 row must be ended and report failure,
        // and its partial output is not checked. In the cat row, standard input must be empty and
        // closed, or cat would hang. A missing program reports failure.
        QTest::newRow("a hanging script is ended") << QStringList{"sh", "-c", "echo partial; sleep 30"} << false << QByteArray();
        QTest::newRow("standard input is empty") << QStringList{"sh", "-c", "cat; echo end"} << true << QByteArray("end\n");
        QTest::newRow("missing program") << QStringList{"/no/such/program"} << false << QByteArray();
    }
    void oneShotBounds()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, ok);
        QFETCH(QByteArray, out);
        const OneShotRun::Result r = OneShotRun::runBlocking(command.first(), command.mid(1), 1500);
        QCOMPARE(r.ok, ok);
        // Output is compared only for the rows that succeed.
        if (ok)
            QCOMPARE(r.out, out);
    }

    void shellChoice()
    {
        // An existing absolute shell is kept. A bare name, a missing path and an empty string all
        // become /bin/sh.
        QCOMPARE(LoginShellPath::shellFor("/bin/sh"), QString("/bin/sh"));
        QCOMPARE(LoginShellPath::shellFor("zsh"), QString("/bin/sh"));
        QCOMPARE(LoginShellPath::shellFor("/no/such/shell"), QString("/bin/sh"));
        QCOMPARE(LoginShellPath::shellFor(""), QString("/bin/sh"));
    }
};

// Test main without a GUI application. The .moc include is needed because Q_OBJECT is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(EngineRunTest)
#include "EngineRunTest.moc"
