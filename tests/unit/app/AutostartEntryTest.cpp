// The login autostart entry: what counts as switched on, and what is written.
#include "../support/FakeProfile.h"
#include "app/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class AutostartEntryTest : public QObject {
    Q_OBJECT
    FakeProfile m_profile;

    // The expected path is built here independently of AutostartEntry::path(), so
    // theEntryLivesInTheConfigHome compares two separate derivations.
    QString entry() const { return m_profile.home() + "/.config/autostart/TaviMac.desktop"; }
    void write(const QByteArray& text)
    {
        // Creates the autostart folder first, because QFile cannot open a file in a folder that
        // does not exist yet.
        QDir().mkpath(QFileInfo(entry()).path());
        QFile f(entry());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

private slots:
    void initTestCase() { m_profile.install(); }
    // Every case starts with no entry file, so a row that writes nothing sees the missing-file
    // case.
    void init() { QFile::remove(entry()); }

    void theEntryLivesInTheConfigHome() { QCOMPARE(AutostartEntry::path(), entry()); }

    void enabledReadsTheFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=TaviMac\n") << true;
        // Either Hidden=true or X-GNOME-Autostart-enabled=false turns the entry off even though it
        // still names the program.
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=TaviMac\nHidden=true\n") << false;
        QTest::newRow("switched off in GNOME") << QByteArray("[Desktop Entry]\nExec=TaviMac\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("switched on in GNOME") << QByteArray("[Desktop Entry]\nExec=TaviMac\nX-GNOME-Autostart-enabled=true\n") << true;
    }
    void enabledReadsTheFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        // A null text stands for a missing file: the "none" row relies on QByteArray() being null,
        // not merely empty.
        if (!text.isNull())
            write(text);
        QCOMPARE(AutostartEntry::isEnabled(), enabled);
    }

    void execQuotesThePath_data()
    {
        QTest::addColumn<QString>("binary");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/TaviMac" << "Exec=\"/usr/bin/TaviMac\"";
        QTest::newRow("space") << "/opt/my apps/TaviMac" << "Exec=\"/opt/my apps/TaviMac\"";
        // In the file: \\" for a quote, \\$ for a dollar, %% for a percent sign, four backslashes for one.
        QTest::newRow("reserved") << "/opt/a\"b$c%d\\e/TaviMac" << "Exec=\"/opt/a\\\\\"b\\\\$c%%d\\\\\\\\e/TaviMac\"";
    }
    void execQuotesThePath()
    {
        QFETCH(QString, binary);
        QFETCH(QString, exec);
        // Splits the generated text into lines and looks for the exact Exec line; on failure the
        // whole text is printed.
        QVERIFY2(AutostartEntry::text(binary).split('\n').contains(exec), qPrintable(AutostartEntry::text(binary)));
    }

    void writtenWholeAndPrivate()
    {
        QString problem;
        QVERIFY(AutostartEntry::setEnabled(true, "/usr/bin/TaviMac", &problem));
        QVERIFY(problem.isEmpty());
        QFile f(entry());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), AutostartEntry::text("/usr/bin/TaviMac"));
        // 0x0077 masks Qt's group and other permission bits, so the written entry must be readable
        // and writable by its owner only.
        QCOMPARE(f.permissions().toInt() & 0x0077, 0);
        QVERIFY(AutostartEntry::isEnabled());
        QVERIFY(AutostartEntry::text("/usr/bin/TaviMac").contains("\nX-GNOME-Autostart-enabled=true\n"));
        // Switching off an entry that is already gone is no failure.
        QVERIFY(AutostartEntry::setEnabled(false, {}, &problem));
        QVERIFY(AutostartEntry::setEnabled(false, {}, &problem));
        QVERIFY(!QFile::exists(entry()));
        // After removal no hidden or temporary file may be left behind in the autostart folder.
        QVERIFY(QDir(QFileInfo(entry()).path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_MAIN(AutostartEntryTest)
#include "AutostartEntryTest.moc"
