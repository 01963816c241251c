// The Debian package built by CPack: its fields, its files, its unpacked binary running
// the self-test from the unpacked tree, and lintian with no errors.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "integration/install/InstalledApp.h"

namespace {
// The result of one child process. The code is the exit code, -1 when the child did not finish in
// time, or -2 when it crashed. The text is the merged output, or a note saying it did not finish.
struct Out {
    int code = -1;
    QString text;
};

// Runs a program to the end with stdout and stderr merged. After timeoutMs (two minutes by
// default) it kills the child and waits once more, so the QProcess is not destroyed while the
// child still runs.
Out run(const QString& program, const QStringList& args, int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Out o;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        o.text = program + " did not finish";
        return o;
    }
    // A crash maps to -2, so it can never pass a check for exit code 0.
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    o.text = QString::fromUtf8(p.readAll());
    return o;
}
} // namespace

class PackageTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_out;
    // The package is unpacked here with dpkg-deb -x. The file checks and the self-test both run
    // against this tree.
    QTemporaryDir m_root;
    QString m_deb;

    // Reads one control field with dpkg-deb -f. The output is trimmed so that comparisons ignore
    // the trailing newline.
    QString field(const QString& name) { return run("dpkg-deb", {"-f", m_deb, name}).text.trimmed(); }

private slots:
    void initTestCase()
    {
        const QString bin = qEnvironmentVariable("TAVI_TEST_BIN");
        // Builds the package from the build tree named by TAVI_TEST_BIN, with a ten-minute limit.
        // A failure in initTestCase skips every later case, and all of them need m_deb.
        const Out built = run("cpack", {"-G", "DEB", "--config", bin + "/CPackConfig.cmake", "-B", m_out.path()}, 600000);
        QVERIFY2(built.code == 0, qPrintable(built.text));
        const QStringList debs = QDir(m_out.path()).entryList({"tavimac_*.deb"}, QDir::Files);
        // Exactly one package must match the pattern, or m_deb would be ambiguous.
        QCOMPARE(debs.size(), 1);
        m_deb = m_out.filePath(debs.first());
        const Out unpacked = run("dpkg-deb", {"-x", m_deb, m_root.path()});
        QVERIFY2(unpacked.code == 0, qPrintable(unpacked.text));
    }

    void fields()
    {
        QCOMPARE(field("Package"), QStringLiteral("tavimac"));
        QCOMPARE(field("Version"), QStringLiteral(TAVI_VERSION));
        // From the libraries the binaries really link.
        const QString depends = field("Depends");
        // Only a substring match is needed, so version constraints after each library name are
        // allowed.
        for (const char* lib : {"libc6", "libqt6core6", "libqt6widgets6", "libqt6dbus6", "libqt6network6", "libqt6svg6", "libatspi2.0-0", "libx11-6", "libpulse0"})
            QVERIFY2(depends.contains(QLatin1String(lib)), qPrintable(depends));
        const QString recommends = field("Recommends");
        // The audio alternative must appear exactly as written, with both names and the bar in
        // that order.
        for (const char* pkg : {"pulseaudio | pipewire-pulse", "at-spi2-core", "fonts-noto-cjk", "python3"})
            QVERIFY2(recommends.contains(QLatin1String(pkg)), qPrintable(recommends));
    }

    void files_data()
    {
        QTest::addColumn<QString>("path");
        // Each path becomes a data row named after itself, so a failure names the missing file.
        for (const char* p : {"usr/bin/TaviMac", "usr/lib/TaviMac/elemscan", "usr/lib/TaviMac/libtavi_aac.so",
                              "usr/share/TaviMac/icons/tavi.svg", "usr/share/TaviMac/sounds/Tink.wav",
                              "usr/share/TaviMac/engine/uitester/elemscan", "usr/share/applications/TaviMac.desktop",
                              "usr/share/icons/hicolor/48x48/apps/TaviMac.png", "usr/share/icons/hicolor/scalable/apps/TaviMac.svg",
                              "usr/share/doc/tavimac/copyright", "usr/share/doc/tavimac/changelog.gz"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }
    void files()
    {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo::exists(m_root.filePath(path)), qPrintable(path));
    }

    // Only what the application needs: nothing of the tests, fixtures or benchmarks.
    void nothingElse()
    {
        const QString list = run("dpkg-deb", {"-c", m_deb}).text;
        // dpkg-deb -c lists every path in the archive. Any occurrence of a stray name in that text
        // fails, even inside a longer path.
        for (const char* stray : {"fakeservice", "targetapp", "trayapp", "tavi_iconrender", "/include/"})
            QVERIFY2(!list.contains(QLatin1String(stray)), stray);
    }

    void unpackedBinaryPassesItsSelfTest()
    {
        QTemporaryDir home;
        const InstalledApp::SelfTest r = InstalledApp::selfTest(m_root.filePath("usr/bin/TaviMac"), home.path());
        QVERIFY2(r.passed, qPrintable(r.log));
        // canonicalPath resolves links in the temporary folder's path. The resource folder the app
        // logs must therefore lie inside the unpacked tree, not the build tree.
        QVERIFY2(r.log.contains("APP 资源目录 " + QDir(m_root.path()).canonicalPath() + "/usr/share/TaviMac"), qPrintable(r.log));
    }

    void lintianFindsNoErrors()
    {
        // With --fail-on error, lintian exits nonzero on errors. The next check also scans for
        // lines starting with "E: ", the first line included.
        const Out l = run("lintian", {"--fail-on", "error", m_deb}, 600000);
        QVERIFY2(l.code == 0, qPrintable(l.text));
        QVERIFY2(!l.text.contains("\nE: ") && !l.text.startsWith("E: "), qPrintable(l.text));
    }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "PackageTest.moc"
