// Private files on a real file system: the runtime folder that holds the recording and
// the instance lock, and the owner-only modes of everything written about the user
// (settings with the login token, the correction log, the log, the recording, the
// history backup), under the usual umask 022.
#include "app/SingleInstance.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "platform/Paths.h"
#include "platform/common/FileDefaults.h"
#include "platform/fake/FakeAudioInput.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/FlockInstanceLock.h"
#include "userdata/Feedback.h"
#include "userdata/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// -1 when nothing is there; a symlink is reported as itself, never as its target.
int modeOf(const QString& path)
{
    // The mask keeps the permission bits plus setuid, setgid and sticky. A plain 0644 file yields
    // 0644, so a stray special bit would fail the equality checks below.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// True only for a directory itself, not a symlink to one, and only when it is owned by the
// effective uid of this test.
bool isRealDir(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// chmod runs after the write, so the file ends up with exactly `mode` whatever the umask is. A
// failed check returns from this helper only, but the failure is still recorded.
void writeFile(const QString& path, const QByteArray& data, int mode)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// mkpath creates any missing parents under the umask (0755 here); only the last folder gets
// `mode`.
void makeDir(const QString& path, int mode)
{
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Formats a mode with a leading 0 and at least three octal digits. For example, 384 becomes "0600"
// and 493 becomes "0755".
QString octal(int mode)
{
    return QStringLiteral("0%1").arg(mode, 3, 8, QLatin1Char('0'));
}
} // namespace

// Each test and each data row runs in a fresh case folder under m_root. init() points TAVI_HOME,
// TMPDIR and XDG_RUNTIME_DIR into that folder, so the code under test writes only there.
class PrivateFilesTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_root;
    // Numbers the case folders case1, case2, … in the order init() runs.
    int m_cases = 0;
    QString m_case; // a fresh folder per test and per row
    // The effective uid as text. It forms the name of the fallback folder in the temporary folder.
    QString m_uid = QString::number(::geteuid());

    QString home() const { return m_case + "/home"; }
    QString tmp() const { return m_case + "/tmp"; }

    // How privateRuntimeFolder prepares the environment and the file system before it asks for the
    // folder.
    enum Setup {
        RuntimeSet, RuntimeUnset, RuntimeRelative, RuntimeMissing, RuntimeHoldsASymlink,
        TempHoldsASymlink, TempHoldsAFile, TempFolderOpen, TempFolderOfAnotherUser, TempSymlinkOfAnotherUser
    };
    // Which routine newFilesAreOwnerOnly uses to write a single file.
    enum Writer { LogFile, CorrectionLog, Settings, SettingsKeptAside, Recording, InstanceLock, HistoryBackup };

    // Returns the path that was written, or an empty string when the expected file cannot be
    // found. An empty path then fails the startsWith check in the caller.
    QString write(Writer w)
    {
        switch (w) {
        case LogFile: {
            const QString path = m_case + "/logs/new.log";
            QDir().mkpath(QFileInfo(path).absolutePath());
            Log::appendToFile(path, "REC start\n");
            return path;
        }
        case CorrectionLog: {
            const QString path = m_case + "/feedback/new.jsonl";
            QDir().mkpath(QFileInfo(path).absolutePath());
            Feedback::appendToFile(path, "{\"outcome\":\"filled\"}\n");
            return path;
        }
        case Settings: {
            const QString path = home() + "/.config/TaviMac/defaults.json";
            FileDefaults d(path);
            d.setValue("token", "secret-token");
            d.sync();
            return path;
        }
        case SettingsKeptAside: {
            const QString path = home() + "/.config/TaviMac/defaults.json";
            // Unparsable JSON is written with mode 0644. Constructing FileDefaults is expected to
            // move it aside under a name starting with "defaults.json.broken-". Exactly one such
            // file must exist, otherwise an empty path is returned.
            writeFile(path, "{\"token\": \"secret-token\", broken", 0644);
            FileDefaults d(path);
            const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"defaults.json.broken-*"});
            return aside.size() == 1 ? QFileInfo(path).absolutePath() + "/" + aside.first() : QString();
        }
        case Recording: {
            // Records through the fake audio input that init() installed, for about 100 ms.
            Recorder r;
            r.start();
            QTest::qWait(100);
            r.stop();
            return r.fileURL();
        }
        case InstanceLock: {
            // The lock is static, so it outlives this call and stays held for the rest of the
            // process.
            static FlockInstanceLock lock; // held until the process ends, as the application does
            const QString path = SingleInstance::lockPath();
            lock.acquire(path);
            return path;
        }
        case HistoryBackup: {
            const QString path = m_case + "/Documents/音豆历史备份.json";
            QDir().mkpath(QFileInfo(path).absolutePath());
            return Store::writeBackup(path, R"([{"t":1,"chars":2,"secs":1,"text":"你好"}])") ? path : QString();
        }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        ::umask(022); // what most desktops use: a plain create would be readable by all
        // The organization domain is the start of the instance lock's file name in the expected
        // paths below.
        QCoreApplication::setOrganizationDomain("xin.zentel.tavi");
    }

    // A fresh case folder per run means one row's leftovers, such as a replaced symlink, cannot
    // affect the next row. The runtime folder is made owner-only (0700), and each case gets a
    // freshly installed fake platform.
    void init()
    {
        m_case = m_root.path() + QStringLiteral("/case%1").arg(++m_cases);
        QVERIFY(QDir().mkpath(tmp()));
        QVERIFY(QDir().mkpath(home()));
        qputenv("TAVI_HOME", home().toUtf8());
        qputenv("TMPDIR", tmp().toUtf8());
        qputenv("XDG_RUNTIME_DIR", (m_case + "/run").toUtf8());
        makeDir(m_case + "/run", 0700);
        FakePlatform::installFresh().audioInput().setRealTime(false);
    }

    // First: the log and the correction log settle their files at their first use in
    // the process, which is when files left by an older version are repaired.
    void filesLeftOpenByAnOlderVersionAreClosed()
    {
        // Every path is first given the open modes 0755 or 0644. Each writer is then used once,
        // and afterwards all of them must be 0700 or 0600.
        const QString logs = home() + "/.local/state/TaviMac";
        const QString support = home() + "/.local/share/TaviMac";
        const QString config = home() + "/.config/TaviMac";
        makeDir(logs, 0755);
        makeDir(support, 0755);
        makeDir(support + "/feedback", 0755);
        makeDir(config, 0755);
        writeFile(logs + "/TaviMac.log", "old line\n", 0644);
        writeFile(support + "/feedback/events.jsonl", "{\"outcome\":\"filled\"}\n", 0644);
        writeFile(config + "/defaults.json", "{\"token\": \"secret-token\"}\n", 0644);
        // The runtime folder is asked for before the lock and the recording are planted, so they
        // sit where the app will look for them.
        const QString runtime = Platform::get().paths().privateRuntimeDir();
        writeFile(runtime + "/xin.zentel.tavi.singleton.lock", "", 0644);
        writeFile(runtime + "/tavi_rec.m4a", QByteArray(5000, 'x'), 0644);
        writeFile(m_case + "/backup.json", "[]", 0644);

        Log::i("REC start");
        Log::flush();
        Feedback::appendJSONL({{"outcome", "canceled"}});
        Feedback::flush();
        FileDefaults settings(config + "/defaults.json");
        QCOMPARE(settings.value("token").toString(), QString("secret-token"));
        FlockInstanceLock lock;
        QCOMPARE(lock.acquire(SingleInstance::lockPath()), InstanceLock::Result::Acquired);
        Recorder r;
        r.start();
        r.stop();
        QVERIFY(Store::writeBackup(m_case + "/backup.json", "[]"));

        const QList<QPair<QString, int>> expected{
            {logs, 0700}, {logs + "/TaviMac.log", 0600},
            {support, 0700}, {support + "/feedback", 0700}, {support + "/feedback/events.jsonl", 0600},
            {config, 0700}, {config + "/defaults.json", 0600},
            {runtime, 0700}, {runtime + "/xin.zentel.tavi.singleton.lock", 0600}, {runtime + "/tavi_rec.m4a", 0600},
            {m_case + "/backup.json", 0600},
        };
        // On failure the message names the path and its actual mode in octal.
        for (const auto& [path, mode] : expected)
            QVERIFY2(modeOf(path) == mode, qPrintable(path + " is " + octal(modeOf(path))));
        // "old line\n" is 9 bytes, so a larger file shows the old content was kept and appended
        // to, not replaced.
        QVERIFY(QFile(logs + "/TaviMac.log").size() > 9);
    }

    // `where` is relative to the case folder. For the kept-aside settings it is only the prefix of
    // the name, because the rest of the name varies.
    void newFilesAreOwnerOnly_data()
    {
        QTest::addColumn<int>("writer");
        QTest::addColumn<QString>("where");
        QTest::newRow("log") << int(LogFile) << "logs/new.log";
        QTest::newRow("correction log") << int(CorrectionLog) << "feedback/new.jsonl";
        QTest::newRow("settings (login token)") << int(Settings) << "home/.config/TaviMac/defaults.json";
        QTest::newRow("unreadable settings kept aside") << int(SettingsKeptAside) << "home/.config/TaviMac/defaults.json.broken-";
        // The recording and the lock land under run/TaviMac because init() sets XDG_RUNTIME_DIR to
        // the case's run folder.
        QTest::newRow("recording") << int(Recording) << "run/TaviMac/tavi_rec.m4a";
        QTest::newRow("instance lock") << int(InstanceLock) << "run/TaviMac/xin.zentel.tavi.singleton.lock";
        QTest::newRow("history backup") << int(HistoryBackup) << "Documents/音豆历史备份.json";
    }
    void newFilesAreOwnerOnly()
    {
        QFETCH(int, writer);
        QFETCH(QString, where);
        const QString path = write(Writer(writer));
        QVERIFY2(path.startsWith(m_case + "/" + where), qPrintable(path));
        QVERIFY2(modeOf(path) == 0600, qPrintable(path + " is " + octal(modeOf(path))));
        // Folders of our own are closed too; the user's Documents stay as they were.
        const QString folder = QFileInfo(path).absolutePath();
        // Documents was made by mkpath at write() under umask 022, so 0755 shows the app left that
        // folder's mode alone.
        if (folder.endsWith("/TaviMac"))
            QVERIFY2(modeOf(folder) == 0700, qPrintable(folder + " is " + octal(modeOf(folder))));
        else if (writer == HistoryBackup)
            QCOMPARE(modeOf(folder), 0755);
    }

    // Each row names the folder the app must settle on and a piece of the report it must give for
    // that case.
    void privateRuntimeFolder_data()
    {
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("expected"); // under the case folder
        QTest::addColumn<QString>("problem");  // part of what is reported; empty: nothing
        QTest::addColumn<bool>("needsRoot");
        // The fallback in the temporary folder: with uid 1000 it is tmp/TaviMac-1000.
        const QString inTemp = "tmp/TaviMac-" + m_uid;
        QTest::newRow("runtime folder set") << int(RuntimeSet) << "run/TaviMac" << "" << false;
        QTest::newRow("runtime folder unset") << int(RuntimeUnset) << inTemp << "" << false;
        QTest::newRow("runtime folder not absolute") << int(RuntimeRelative) << inTemp << "XDG_RUNTIME_DIR=run is not a folder of ours" << false;
        QTest::newRow("runtime folder missing") << int(RuntimeMissing) << inTemp << "is not a folder of ours" << false;
        QTest::newRow("symlink in the runtime folder") << int(RuntimeHoldsASymlink) << "run/TaviMac" << "was a symlink; replaced" << false;
        QTest::newRow("symlink of ours in the temporary folder") << int(TempHoldsASymlink) << inTemp << "was a symlink; replaced" << false;
        QTest::newRow("file in the temporary folder") << int(TempHoldsAFile) << inTemp << "was a file; replaced" << false;
        QTest::newRow("open folder of ours") << int(TempFolderOpen) << inTemp << "had mode 0755; set to 0700" << false;
        // When the fallback in the temporary folder belongs to another uid, the app goes on to
        // home/.cache/TaviMac/run.
        QTest::newRow("folder of another user") << int(TempFolderOfAnotherUser) << "home/.cache/TaviMac/run" << "belongs to uid 65534" << true;
        QTest::newRow("symlink of another user") << int(TempSymlinkOfAnotherUser) << "home/.cache/TaviMac/run" << "belongs to uid 65534" << true;
    }
    void privateRuntimeFolder()
    {
        QFETCH(int, setup);
        QFETCH(QString, expected);
        QFETCH(QString, problem);
        QFETCH(bool, needsRoot);
        // Giving a folder or link to another uid with chown or lchown needs root, so these rows
        // are skipped otherwise.
        if (needsRoot && ::geteuid() != 0)
            QSKIP("making a folder of another user needs root");
        // The path the app would use in the temporary folder. The setups place a link, a file or a
        // folder there before asking.
        const QString squatted = tmp() + "/TaviMac-" + m_uid;
        const QString elsewhere = m_case + "/elsewhere";
        // The target of every planted symlink. At the end it must still be empty and still 0755.
        makeDir(elsewhere, 0755);
        switch (Setup(setup)) {
        case RuntimeSet:
            break;
        case RuntimeUnset:
            qunsetenv("XDG_RUNTIME_DIR");
            break;
        case RuntimeRelative:
            qputenv("XDG_RUNTIME_DIR", "run");
            break;
        case RuntimeMissing:
            qputenv("XDG_RUNTIME_DIR", (m_case + "/missing").toUtf8());
            break;
        case RuntimeHoldsASymlink:
            QVERIFY(QFile::link(elsewhere, m_case + "/run/TaviMac"));
            break;
        case TempHoldsASymlink:
            qunsetenv("XDG_RUNTIME_DIR");
            QVERIFY(QFile::link(elsewhere, squatted));
            break;
        case TempHoldsAFile:
            qunsetenv("XDG_RUNTIME_DIR");
            writeFile(squatted, "x", 0600);
            break;
        case TempFolderOpen:
            qunsetenv("XDG_RUNTIME_DIR");
            makeDir(squatted, 0755);
            break;
        case TempFolderOfAnotherUser:
            qunsetenv("XDG_RUNTIME_DIR");
            makeDir(squatted, 0700);
            QCOMPARE(::chown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
            break;
        case TempSymlinkOfAnotherUser:
            qunsetenv("XDG_RUNTIME_DIR");
            QVERIFY(QFile::link(elsewhere, squatted));
            // lchown changes the owner of the link itself, not of the folder it points to.
            QCOMPARE(::lchown(QFile::encodeName(squatted).constData(), 65534, 65534), 0);
            break;
        }

        QString said;
        // `said` collects the report of anything found and repaired, and stays empty when there
        // was nothing to report.
        const QString dir = Platform::get().paths().privateRuntimeDir(&said);
        QCOMPARE(dir, m_case + "/" + expected);
        QVERIFY(isRealDir(dir));
        QCOMPARE(modeOf(dir), 0700);
        if (problem.isEmpty())
            QVERIFY2(said.isEmpty(), qPrintable(said));
        else
            QVERIFY2(said.contains(problem), qPrintable(said));
        // Nothing was made or changed through someone else's link.
        QCOMPARE(QDir(elsewhere).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        // An unchanged mode shows that no chmod went through the link.
        QCOMPARE(modeOf(elsewhere), 0755);
        // The next launch finds the same folder with nothing left to repair: the instance
        // lock holds across launches.
        QString again;
        // A second call must return the same folder and report no repair, so the lock path stays
        // the same from one launch to the next.
        QCOMPARE(Platform::get().paths().privateRuntimeDir(&again), dir);
        QVERIFY2(!again.contains("replaced") && !again.contains("set to 0700"), qPrintable(again));
        QCOMPARE(SingleInstance::lockPath(), dir + "/xin.zentel.tavi.singleton.lock");
    }
};

QTEST_GUILESS_MAIN(PrivateFilesTest)
#include "PrivateFilesTest.moc"
