/*
 * Runs one engine process in its own process group and hands its standard output on as lines, a
 * bounded number per event-loop turn, while standard error goes to the log up to a cap. Reading
 * goes through queueRead and readOut; the exit only sets m_exited, and finish emits ended once the
 * buffered lines are out. stop escalates from SIGTERM to SIGKILL through the kill timer.
 */
#include "EngineRun.h"

#include "ProcessGroup.h"
#include "core/Log.h"

EngineRun::EngineRun(QString program, QStringList args, QProcessEnvironment env, QObject* parent)
    : QObject(parent), m_framer(QStringLiteral("engine"))
{
    m_proc.setProgram(program);
    m_proc.setArguments(args);
    m_proc.setProcessEnvironment(env);
    ProcessGroup::ownGroup(m_proc);
    m_killTimer.setSingleShot(true);
    m_killTimer.setInterval(kGraceMs);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { ProcessGroup::killGroup(m_pid); });
    connect(&m_proc, &QProcess::readyReadStandardOutput, this, &EngineRun::queueRead);
    connect(&m_proc, &QProcess::readyReadStandardError, this, &EngineRun::readErr);
    m_proc.setReadChannel(QProcess::StandardOutput);
    // Exit only marks the process gone and drains what is left; ended waits until readOut has
    // delivered every pending line.
    connect(&m_proc, &QProcess::finished, this, [this] {
        m_exited = true;
        readErr();
        queueRead();
    });
    connect(&m_proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // A failed start never reaches finish, so m_ended is set here; readOut then returns early
        // and the destructor sends no kill.
        if (e == QProcess::FailedToStart && !m_ended) {
            m_ended = true;
            emit failedToStart(m_proc.errorString());
        }
    });
}

EngineRun::~EngineRun()
{
    // Disconnecting first keeps signals from the dying process from calling back into a run being
    // destroyed.
    m_proc.disconnect(this);
    if (m_proc.state() != QProcess::NotRunning || !m_ended)
        ProcessGroup::killGroup(m_pid);
    // QProcess reaps its child on destruction; after SIGKILL that is immediate.
}

void EngineRun::start()
{
    if (!m_withInput)
        m_proc.setStandardInputFile(QProcess::nullDevice());
    m_proc.start(m_withInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    // The pid is kept right after start, so stop, the kill timer and the destructor can signal the
    // group after the process is gone.
    m_pid = m_proc.processId();
}

void EngineRun::stop()
{
    if (m_ended && m_proc.state() == QProcess::NotRunning) {
        // The leader is gone; tools it left in its group still get the same ending.
        ProcessGroup::terminateGroup(m_pid);
        return;
    }
    m_stopping = true;
    ProcessGroup::terminateGroup(m_pid);
    m_killTimer.start();
}

void EngineRun::write(const QByteArray& bytes)
{
    if (m_proc.state() == QProcess::Running)
        m_proc.write(bytes);
}

void EngineRun::readOut()
{
    m_readQueued = false;
    if (m_ended)
        return;
    // New bytes are read only once the previous slice's lines are all handed on, so at most
    // kReadSlice bytes are framed at a time and at most kLinesPerTurn lines go out per turn.
    if (m_pending.isEmpty() && m_proc.bytesAvailable() > 0)
        m_pending = m_framer.feed(m_proc.read(kReadSlice));
    for (int n = 0; n < kLinesPerTurn && !m_pending.isEmpty() && !m_ended; ++n)
        emit line(m_pending.takeFirst());
    if (!m_pending.isEmpty() || m_proc.bytesAvailable() > 0)
        queueRead();
    else if (m_exited)
        finish();
}

void EngineRun::queueRead()
{
    if (m_readQueued)
        return;
    m_readQueued = true;
    QTimer::singleShot(0, this, &EngineRun::readOut);
}

void EngineRun::readErr()
{
    const QByteArray err = m_proc.readAllStandardError();
    const qint64 room = kStderrLogBytes - m_stderrLogged;
    if (room <= 0) {
        m_stderrDropped += err.size();
        return;
    }
    const QByteArray part = err.left(room);
    m_stderrLogged += part.size();
    m_stderrDropped += err.size() - part.size();
    for (const QByteArray& l : part.split('\n')) {
        if (!l.trimmed().isEmpty())
            Log::i(QStringLiteral("DIRECTOR engine stderr: %1").arg(QString::fromUtf8(l.trimmed())));
    }
}

void EngineRun::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_stderrDropped > 0)
        Log::i(QStringLiteral("DIRECTOR engine stderr 另有 %1 字节未记录").arg(m_stderrDropped));
    const QString rest = m_framer.finish();
    if (!rest.isEmpty())
        emit line(rest);
    // After a stop, tools the engine left in its group do not outlive it.
    if (m_stopping)
        ProcessGroup::killGroup(m_pid);
    m_killTimer.stop();
    emit ended();
}
