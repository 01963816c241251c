#pragma once
// The real TaviMac binary started for a test: its own home, settings written first, the
// fake service's certificate trusted through TAVI_EXTRA_CA_CERTS.
#include <QDir>
#include <QFile>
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

    // Writes defaults.json (a JSON object's text) and starts the app; false when it could not start.
    bool start(const QByteArray& defaultsJson, const QString& certificate)
    {
        QDir().mkpath(m_home + "/.config/TaviMac");
        QFile defaults(m_home + "/.config/TaviMac/defaults.json");
        if (!defaults.open(QIODevice::WriteOnly))
            return false;
        defaults.write(defaultsJson);
        defaults.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVI_HOME", m_home);
        // The single-instance lock lives in the temporary folder: one per test, so tests
        // running side by side never see each other's app as "already running".
        env.insert("TMPDIR", m_home);
        env.insert("TAVI_EXTRA_CA_CERTS", certificate);
        env.remove("TAVI_PLATFORM");
        env.remove("QT_QPA_PLATFORM");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(testBinary("src/app/TaviMac"), {});
        return m_process.waitForStarted();
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QString log() const
    {
        QFile f(m_home + "/.local/state/TaviMac/TaviMac.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString home() const { return m_home; }

private:
    QString m_home;
    QProcess m_process;
};
