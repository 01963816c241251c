/*
 * Tests InotifyFolderWatcher on real temporary folders. start takes a root and refuses files and
 * missing paths. changed delivers lists of full paths, gathered per turn of the event loop.
 * rootLost reports the cleaned root once it is deleted or moved, and watching then stops.
 * watchedFolders shows which folders are covered: it picks up new subfolders and never includes
 * skipped ones such as .git or node_modules. Each test makes its own watcher and QSignalSpy and
 * polls with 15 s bounds.
 */
#include "platform/linux/InotifyFolderWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The inotify watcher on real folders. Waits are on conditions with generous bounds.
class FolderWatcherTest : public QObject {
    Q_OBJECT

    static void write(const QString& path, const QByteArray& data = "x")
    {
        QFile f(path);
        // Append creates a missing file and never truncates an existing one, so the event is a
        // modification.
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(path));
        f.write(data);
    }
    // Every path reported so far.
    static QStringList reported(const QSignalSpy& spy)
    {
        QStringList all;
        // The first signal argument is the list of changed paths.
        for (const auto& args : spy)
            all += args.at(0).toStringList();
        return all;
    }

private slots:
    // TAVI_HOME must be set in the environment before these tests run.
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("TAVI_HOME")); }

    void reportsFullPathsGathered()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        InotifyFolderWatcher w;
        QSignalSpy spy(&w, &FolderWatcher::changed);
        QVERIFY(w.start(root));
        // Written in one turn of the event loop: they arrive as one report.
        write(root + "/a.txt");
        write(root + "/b.txt");
        write(root + "/c.txt");
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 15000);
        QStringList first = spy.at(0).at(0).toStringList();
        for (const char* name : {"/a.txt", "/b.txt", "/c.txt"})
            QVERIFY2(first.contains(root + name), qPrintable(first.join(' ')));
        // removeDuplicates returns how many entries it dropped, so 0 means each path appears once
        // in the first report.
        QCOMPARE(first.removeDuplicates(), 0);
    }

    void inPlaceSaveIsSeen()
    {
        QTemporaryDir dir;
        write(dir.path() + "/main.py", "print(1)\n");
        InotifyFolderWatcher w;
        QSignalSpy spy(&w, &FolderWatcher::changed);
        QVERIFY(w.start(dir.path()));
        {
            QFile f(dir.path() + "/main.py");
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Offset 6 of "print(1)\n" is the '1'. Overwriting it in place creates no new file and
            // no rename.
            f.seek(6);
            f.write("2");
        }
        QTRY_VERIFY_WITH_TIMEOUT(reported(spy).contains(dir.path() + "/main.py"), 15000);
    }

    void newFoldersAreWatched()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        InotifyFolderWatcher w;
        QSignalSpy spy(&w, &FolderWatcher::changed);
        QVERIFY(w.start(root));
        // Made with its file before the watcher had a chance to look: the file is still reported.
        QVERIFY(QDir(root).mkpath("src/deep/er"));
        write(root + "/src/deep/er/early.txt");
        QTRY_VERIFY_WITH_TIMEOUT(reported(spy).contains(root + "/src/deep/er/early.txt"), 15000);
        // After the report, the deepest new folder must be watched itself.
        QTRY_VERIFY_WITH_TIMEOUT(w.watchedFolders().contains(root + "/src/deep/er"), 15000);
        spy.clear();
        write(root + "/src/deep/er/later.txt");
        QTRY_VERIFY_WITH_TIMEOUT(reported(spy).contains(root + "/src/deep/er/later.txt"), 15000);
    }

    void skippedFoldersAreIgnored()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath(".git/objects"));
        QVERIFY(QDir(root).mkpath("web/node_modules/pkg"));
        InotifyFolderWatcher w;
        QSignalSpy spy(&w, &FolderWatcher::changed);
        QVERIFY(w.start(root));
        // Skipped folders that already exist at start are never watched.
        for (const QString& f : w.watchedFolders()) {
            QVERIFY2(!f.contains("/.git") && !f.contains("/node_modules"), qPrintable(f));
        }
        // Made while watching, too.
        QVERIFY(QDir(root).mkpath("lib/__pycache__"));
        QVERIFY(QDir(root).mkpath(".tavi"));
        // Once lib is watched, the folder creations above have been handled, so the writes that
        // follow test the skip rules.
        QTRY_VERIFY_WITH_TIMEOUT(w.watchedFolders().contains(root + "/lib"), 15000);
        write(root + "/.git/objects/ab");
        write(root + "/web/node_modules/pkg/index.js");
        write(root + "/lib/__pycache__/m.pyc");
        write(root + "/.tavi/state");
        // Events come in order: once this one is in, the ones above would have been.
        write(root + "/web/app.js");
        QTRY_VERIFY_WITH_TIMEOUT(reported(spy).contains(root + "/web/app.js"), 15000);
        for (const QString& p : reported(spy)) {
            for (const char* skipped : {"/.git", "/node_modules", "/__pycache__", "/.tavi"})
                QVERIFY2(!p.contains(QLatin1String(skipped)), qPrintable(p));
        }
    }

    void rootGoneStops_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("deleted") << false;
        QTest::newRow("moved away") << true;
    }
    void rootGoneStops()
    {
        QFETCH(bool, move);
        QTemporaryDir outer;
        const QString root = outer.path() + "/project";
        QVERIFY(QDir(root).mkpath("sub"));
        write(root + "/sub/f.txt");
        InotifyFolderWatcher w;
        QSignalSpy lost(&w, &FolderWatcher::rootLost);
        QVERIFY(w.start(root));
        // Deleting and renaming the root must both end in a single rootLost carrying the cleaned
        // root path.
        if (move)
            QVERIFY(QDir().rename(root, outer.path() + "/elsewhere"));
        else
            QVERIFY(QDir(root).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 15000);
        QCOMPARE(lost.at(0).at(0).toString(), QDir::cleanPath(root));
        QVERIFY(!w.isWatching());
    }

    void notAFolder()
    {
        QTemporaryDir dir;
        write(dir.path() + "/file");
        InotifyFolderWatcher w;
        // Both a plain file and a missing path are refused, and neither leaves the watcher
        // running.
        QVERIFY(!w.start(dir.path() + "/file"));
        QVERIFY(!w.start(dir.path() + "/missing"));
        QVERIFY(!w.isWatching());
    }
};

QTEST_GUILESS_MAIN(FolderWatcherTest)
#include "FolderWatcherTest.moc"
