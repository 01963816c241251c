// The desktop entry through which KWin lets us type: what it says and how it is written.
#include "platform/linux/KWinFakeInputEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Checks the entry text and how the entry is installed, rewritten and removed under a private
// home.
class KWinFakeInputEntryTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // Returns everything after the first line beginning with "Exec=", or an empty string if no
    // such line exists.
    static QString exec(const QString& text)
    {
        for (const QString& line : text.split('\n'))
            if (line.startsWith("Exec="))
                return line.mid(5);
        return {};
    }

private slots:
    // Runs before each test. It points TAVI_HOME at the temporary home and wipes and recreates
    // that home, so every test starts with no entry on disk.
    void init()
    {
        qputenv("TAVI_HOME", m_home.path().toUtf8());
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/TaviMac" << "\"/usr/bin/TaviMac\"";
        QTest::newRow("space") << "/opt/音豆 app/TaviMac" << "\"/opt/音豆 app/TaviMac\"";
        // In the expected text, a quote and a dollar are each preceded by two backslashes. Inside
        // the double quotes, spaces and non-ASCII characters pass through unchanged.
        QTest::newRow("quote and dollar") << "/opt/a\"b$c/TaviMac" << "\"/opt/a\\\\\"b\\\\$c/TaviMac\"";
        // A percent sign is doubled to %%.
        QTest::newRow("percent") << "/opt/100%/TaviMac" << "\"/opt/100%%/TaviMac\"";
    }

    void execQuoting()
    {
        QFETCH(QString, binary);
        QFETCH(QString, exec);
        const QString text = KWinFakeInputEntry::text(binary);
        QCOMPARE(this->exec(text), exec);
        // The entry must ask KWin for the fake input interface on a line of its own.
        QVERIFY(text.contains("\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n"));
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
    }

    void installsPrivatelyAndOnlyWhenChanged()
    {
        const QString path = KWinFakeInputEntry::path();
        QCOMPARE(path, m_home.path() + "/.local/share/applications/" + KWinFakeInputEntry::fileName());
        QString error;
        QVERIFY2(KWinFakeInputEntry::install("/usr/bin/TaviMac", &error), qPrintable(error));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The installed file must carry permissions 0600 only: readable and writable by its owner
        // alone.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // Unchanged: left alone (a rewrite goes through a new file, a new inode).
        const ino_t written = st.st_ino;
        QVERIFY(KWinFakeInputEntry::install("/usr/bin/TaviMac"));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_ino, written);
        // The executable moved: the entry follows it.
        QVERIFY(KWinFakeInputEntry::install("/opt/TaviMac/TaviMac"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // After the move, Exec holds the new path, still quoted.
        QCOMPARE(exec(QString::fromUtf8(f.readAll())), QString("\"/opt/TaviMac/TaviMac\""));
        QVERIFY(KWinFakeInputEntry::remove());
        QVERIFY(!QFile::exists(path));
        QVERIFY(KWinFakeInputEntry::remove()); // nothing there is not a failure
    }

    // A file where the folder should be: an error to show, not a crash.
    void unwritableFolder()
    {
        // The parent is created so that a plain file can take the place of the applications
        // folder.
        QDir().mkpath(m_home.path() + "/.local/share");
        QFile blocker(m_home.path() + "/.local/share/applications");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        // Install must return false and put the blocked folder's name in error.
        QVERIFY(!KWinFakeInputEntry::install("/usr/bin/TaviMac", &error));
        QVERIFY2(error.contains("applications"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(KWinFakeInputEntryTest)
#include "KWinFakeInputEntryTest.moc"
