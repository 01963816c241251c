#pragma once
#include "LineFramer.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

// One engine process with its own output framing, standard-error drain and end. A run
// that is left behind (its "done" came while it still lives) keeps its own reader, so its
// later end never touches the run after it.
class EngineRun : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kStderrLogBytes = 16 * 1024;
    static constexpr int kGraceMs = 3000;
    // Output taken per turn of the event loop, so a flood never holds the main thread.
    static constexpr qint64 kReadSlice = 64 * 1024;
    static constexpr int kLinesPerTurn = 200;

    EngineRun(QString program, QStringList args, QProcessEnvironment env, QObject* parent = nullptr);
    // Sends SIGKILL to the whole group when the process may still be alive.
    ~EngineRun() override;

    // The child's standard input is /dev/null instead of a pipe; call before start().
    void withoutInput() { m_withInput = false; }
    void start();
    // SIGTERM to the process group, SIGKILL to it after the grace period.
    void stop();
    // Writes to the process's standard input; errors are ignored.
    void write(const QByteArray& bytes);
    bool isAlive() const { return m_proc.state() != QProcess::NotRunning; }
    bool hasEnded() const { return m_ended; }
    qint64 pid() const { return m_pid; }

signals:
    void line(const QString& line);
    // The start failed; `reason` is the system's description.
    void failedToStart(const QString& reason);
    // Output is over: the last line (if any) has been delivered.
    void ended();

private:
    void readOut();
    void readErr();
    void finish();
    void queueRead();

    QProcess m_proc;
    LineFramer m_framer;
    QStringList m_pending;  // framed lines not yet handed on
    QTimer m_killTimer;
    qint64 m_pid = 0;
    qint64 m_stderrLogged = 0;
    qint64 m_stderrDropped = 0;
    bool m_ended = false;
    bool m_stopping = false;
    bool m_exited = false;      // the process is gone; the end follows once output is read
    bool m_readQueued = false;
    bool m_withInput = true;
};
