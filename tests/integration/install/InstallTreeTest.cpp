// `cmake --install` into a temporary prefix: the tree holds what a desktop expects, and the
// installed binary runs its self-test with the resources beside it, not the source tree's.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "integration/install/InstalledApp.h"

// initTestCase installs the build once into m_prefix. Every test then reads that one tree.
class InstallTreeTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_prefix;

private slots:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        // Installs the build folder given by TAVI_TEST_BIN into the temporary prefix. Output is
        // merged so that a failure message shows everything cmake printed.
        install.start("cmake", {"--install", qEnvironmentVariable("TAVI_TEST_BIN"), "--prefix", m_prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    }

    // The probe is expected in two places: in lib and beside the tester scripts. The loop adds one
    // row per icon size, named like "icon 48", with paths like
    // share/icons/hicolor/48x48/apps/TaviMac.png.
    void treeHoldsEachPiece_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("binary") << "bin/TaviMac" << true;
        QTest::newRow("icon resource") << "share/TaviMac/icons/tavi.svg" << false;
        QTest::newRow("sound") << "share/TaviMac/sounds/Tink.wav" << false;
        QTest::newRow("probe") << "lib/TaviMac/elemscan" << true;
        QTest::newRow("probe among the test scripts") << "share/TaviMac/engine/uitester/elemscan" << true;
        QTest::newRow("UI tester") << "share/TaviMac/engine/uitester/uitest_driver.py" << false;
        QTest::newRow("desktop app listing") << "share/TaviMac/engine/uitester/ax_mac.py" << false;
        QTest::newRow("desktop entry") << "share/applications/TaviMac.desktop" << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/TaviMac.svg" << false;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QString("icon %1").arg(size)))
                << QString("share/icons/hicolor/%1x%1/apps/TaviMac.png").arg(size) << false;
    }
    void treeHoldsEachPiece()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo info(m_prefix.path() + "/" + path);
        QVERIFY2(info.exists(), qPrintable(path));
        // The executable bit is compared both ways, so a data file installed as executable fails
        // too.
        QCOMPARE(info.isExecutable(), executable);
    }

    void iconsHaveTheirSize()
    {
        for (int size : {16, 48, 256}) {
            const QString png = m_prefix.path() + QString("/share/icons/hicolor/%1x%1/apps/TaviMac.png").arg(size);
            // The PNG's reported size must match the size in its folder name; for example, 48 for
            // 48x48.
            QCOMPARE(InstalledApp::pngSize(png), size);
        }
    }

    void desktopEntryIsValid()
    {
        const QString entry = m_prefix.path() + "/share/applications/TaviMac.desktop";
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start("desktop-file-validate", {entry});
        QVERIFY2(validate.waitForFinished(30000), "desktop-file-validate (desktop-file-utils) did not run");
        // The validator must exit with 0 and print nothing, so a warning fails the test as well.
        QVERIFY2(validate.exitCode() == 0 && validate.readAll().trimmed().isEmpty(), qPrintable(entry));
        const QString text = InstalledApp::readText(entry);
        // Each line is matched together with its newline, so a longer value such as "Exec=TaviMac
        // --x" does not pass.
        for (const char* line : {"Name=音豆", "Exec=TaviMac", "Icon=TaviMac", "Categories=Utility;Accessibility;", "StartupWMClass=TaviMac"})
            QVERIFY2(text.contains(QString::fromUtf8(line) + "\n"), line);
    }

    void installedHeadlessTestRunsItsOwnTester()
    {
        // No accessibility bus here: the tester starts, says it cannot read other apps, and
        // still writes its report; the exit status says the test found nothing to vouch for.
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVI_HOME", home.path());
        // With TAVI_RESOURCES and TAVI_ELEMSCAN removed, the binary has to find its resources and
        // probe from where it is installed. The session bus address points at a socket that does
        // not exist.
        env.remove("TAVI_RESOURCES");
        env.remove("TAVI_ELEMSCAN");
        env.remove("DISPLAY");
        env.remove("AT_SPI_BUS_ADDRESS");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(m_prefix.path() + "/bin/TaviMac", {"--qa-test", "no-such-app"});
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(out.contains("\"kind\": \"qa_start\"") && out.contains("\"kind\": \"done\""), qPrintable(out + err));
        // The report is written under TAVI_HOME even when the run ends with status 1.
        QVERIFY(QFile::exists(home.path() + "/.config/auto-iterate/uitest/UI体检报告.md"));
    }

    void installedBinaryPassesItsSelfTest()
    {
        QTemporaryDir home;
        const InstalledApp::SelfTest r = InstalledApp::selfTest(m_prefix.path() + "/bin/TaviMac", home.path());
        QVERIFY2(r.passed, qPrintable(r.log));
        // The prefix is compared in its canonical form, so a temporary folder reached through a
        // symlink still matches the path that appears in the log.
        QVERIFY2(r.log.contains("APP 资源目录 " + QDir(m_prefix.path()).canonicalPath() + "/share/TaviMac"), qPrintable(r.log));
    }
};

QTEST_GUILESS_MAIN(InstallTreeTest)
#include "InstallTreeTest.moc"
