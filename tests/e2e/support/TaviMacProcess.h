#pragma once
// The real TaviMac binary started for a test: its own home, settings written first, the
// fake service's certificate trusted through TAVI_EXTRA_CA_CERTS. Its temporary folder
// (where the single-instance lock lives) is inside that home, so copies started by
// different tests never turn each other away. When it stops, the end of its log goes to
// the test's output (ctest shows it for a failed test).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

inline QString testBinary(const QString& relative)
{
    return qEnvironmentVariable("TAVI_TEST_BIN") + "/" + relative;
}

class TaviMacProcess {
public:
    explicit TaviMacProcess(QString home) : m_home(std::move(home)) {}
    ~TaviMacProcess() { stop(); }

    // Set before start (DISPLAY for a private X server, say).
    void setEnv(const QString& name, const QString& value) { m_extraEnv.insert(name, value); }
    // A command the binary is started through (setpriv, to run it as another user); it
    // must exec the binary, so the process id stays the app's.
    void setLauncher(const QStringList& command) { m_launcher = command; }

    // Writes defaults.json (a JSON object's text) and starts the app; false when it could not start.
    bool start(const QByteArray& defaultsJson, const QString& certificate)
    {
        QDir().mkpath(m_home + "/.config/TaviMac");
        QDir().mkpath(tempDir());
        QFile defaults(m_home + "/.config/TaviMac/defaults.json");
        if (!defaults.open(QIODevice::WriteOnly))
            return false;
        defaults.write(withLocalModelURL(defaultsJson));
        defaults.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVI_HOME", m_home);
        env.insert("TMPDIR", tempDir());
        if (!certificate.isEmpty())
            env.insert("TAVI_EXTRA_CA_CERTS", certificate);
        env.remove("TAVI_PLATFORM");
        env.remove("QT_QPA_PLATFORM");
        for (auto it = m_extraEnv.cbegin(); it != m_extraEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_launcher.isEmpty())
            m_process.start(testBinary("src/app/TaviMac"), {});
        else
            m_process.start(m_launcher.first(), m_launcher.mid(1) << testBinary("src/app/TaviMac"));
        m_reported = false;
        return m_process.waitForStarted(30000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            report(QStringLiteral("had already ended: %1").arg(endedHow()));
            return;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        report(QStringLiteral("stopped"));
    }
    QString log() const
    {
        QFile f(m_home + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString home() const { return m_home; }
    QString tempDir() const { return m_home + "/tmp"; }
    QProcess& process() { return m_process; }

private:
    // A signed-in launch starts the model download; in a test it goes nowhere outside
    // (a local port that refuses) unless the test names an address itself.
    static QByteArray withLocalModelURL(const QByteArray& json)
    {
        QJsonObject o = QJsonDocument::fromJson(json).object();
        if (o.isEmpty() || o.contains("onDeviceBlobURL"))
            return json;
        o.insert("onDeviceBlobURL", "https://127.0.0.1:9/tavi-core-v1.bin");
        return QJsonDocument(o).toJson();
    }
    QString endedHow() const
    {
        if (m_process.error() == QProcess::FailedToStart)
            return QStringLiteral("it never started (%1)").arg(m_process.errorString());
        return m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                              : QStringLiteral("exit code %1").arg(m_process.exitCode());
    }
    // Once per run: what the app wrote last, which is where a failure is explained.
    void report(const QString& how)
    {
        if (m_reported)
            return;
        m_reported = true;
        const QStringList lines = log().split(QLatin1Char('\n'));
        const QStringList tail = lines.mid(qMax(0, int(lines.size()) - kTailLines));
        qInfo().noquote() << QStringLiteral("TaviMac %1; last lines of its log (%2/.local/state/TaviMac/TaviMac.log):\n%3")
                                 .arg(how, m_home, tail.join(QLatin1Char('\n')));
    }

    static constexpr int kTailLines = 60;
    QString m_home;
    QMap<QString, QString> m_extraEnv;
    QStringList m_launcher;
    QProcess m_process;
    bool m_reported = true; // nothing to tell before a start
};
