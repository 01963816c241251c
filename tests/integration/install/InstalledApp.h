#pragma once
// Runs an installed (or unpacked) TaviMac outside the build tree.
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QString>

namespace InstalledApp {
inline QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The side of a square PNG, or -1.
inline int pngSize(const QString& path)
{
    const QSize s = QImageReader(path).size();
    return s.width() == s.height() ? s.width() : -1;
}

struct SelfTest {
    bool passed = false;
    QString log;
};

// TAVI_SELFTEST=1 with a home of its own and no way back to the source tree's resources.
inline SelfTest selfTest(const QString& binary, const QString& home, const QProcessEnvironment& extra = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVI_HOME", home);
    env.insert("TMPDIR", home);
    env.remove("XDG_RUNTIME_DIR");
    env.remove("TAVI_RESOURCES");
    env.remove("TAVI_PLATFORM");
    env.remove("DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TAVI_SELFTEST", "1");
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(binary, {});
    SelfTest r;
    const bool ended = p.waitForFinished(60000);
    r.log = readText(home + "/.local/state/TaviMac/TaviMac.log");
    r.passed = ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0
        && r.log.contains(QStringLiteral("===== SELFTEST 完成 6/6 通过 ====="));
    if (!ended)
        p.kill();
    return r;
}
} // namespace InstalledApp
