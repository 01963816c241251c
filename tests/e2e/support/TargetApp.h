#pragma once
// The targetapp fixture as a test drives it: started once, its event lines gathered as
// they come, stopped at the end (killed if it will not go).
#include <QProcess>
#include <QString>

#include "e2e/support/TaviMacProcess.h"

class TargetApp {
public:
    ~TargetApp() { stop(); }

    // Set before start (a Wayland desktop's variables, say).
    void setEnvironment(const QProcessEnvironment& env) { m_process.setProcessEnvironment(env); }
    bool start(const QStringList& args = {})
    {
        m_process.start(testBinary("tests/fixtures/targetapp"), args);
        return m_process.waitForStarted(30000);
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    // Every line it printed so far.
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output;
    }

private:
    QProcess m_process;
    QString m_output;
};
