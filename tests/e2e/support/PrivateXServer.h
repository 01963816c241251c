#pragma once
// An X server of the test's own, for what must not happen to the shared one: being shut
// down or killed under a running client.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <csignal>

class PrivateXServer {
public:
    ~PrivateXServer() { end(SIGTERM); }

    // False when Xvfb did not come up.
    bool start()
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // The server picks a free display and writes its number once it takes clients.
        m_process.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray out;
        for (QDeadlineTimer deadline(30000); !out.contains('\n') && !deadline.hasExpired();) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        bool ok = false;
        m_number = out.trimmed().toInt(&ok);
        return ok && out.contains('\n');
    }
    QString display() const { return QStringLiteral(":%1").arg(m_number); }

    // Ends the server with a signal: SIGTERM as a session ends, SIGKILL as a crash.
    void end(int signal)
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // A killed server leaves its lock and socket behind in the shared /tmp.
        if (signal == SIGKILL) {
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(m_number));
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(m_number));
        }
    }

private:
    QProcess m_process;
    int m_number = -1;
};
