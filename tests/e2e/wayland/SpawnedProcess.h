/*
 * Each instance owns at most one child, whose PID is held in m_pid, with -1 meaning none. start()
 * builds posix_spawn file actions that send standard error to an appended log file, send standard
 * output to that log or to a given descriptor, and read standard input from /dev/null. It then
 * merges the caller's environment entries over this process's own and spawns. running() and stop()
 * both reap the child with waitpid and then clear m_pid, so a finished child is never signalled
 * again. Copying is deleted because two copies would both stop and reap the same PID.
 */
#pragma once
// A child process started before any Qt application object exists (the compositor a
// test's own Qt connects to), stopped by its PID: TERM, a bounded wait, then KILL.
#include <QByteArray>
#include <QList>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

class SpawnedProcess {
public:
    SpawnedProcess() = default;
    // A copy would hold the same PID, and both destructors would signal and wait on one child.
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;
    // Stopping in the destructor means a test that returns early still leaves no child behind.
    ~SpawnedProcess() { stop(); }

    // argv[0] is looked up in PATH; env entries "NAME=value" replace or add to ours.
    // stdoutFd: where its standard output goes (-1: the log file for both).
    bool start(const QList<QByteArray>& argv, const QList<QByteArray>& env, const QString& logFile, int stdoutFd = -1)
    {
        // File actions run in the child in the order they are added, so fd 2 must be opened before
        // it is duplicated onto fd 1 below.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray log = logFile.toLocal8Bit();
        // O_APPEND with O_CREAT lets several children share one log file without overwriting each
        // other; the 0600 mode only applies when the file is new.
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
        else
            posix_spawn_file_actions_adddup2(&actions, 2, 1);
        // Standard input comes from /dev/null, so the child never reads from the test's terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        QList<QByteArray> envCopy;
        // An inherited entry is dropped when it starts with the "NAME=" part of any caller entry.
        // For example, "DISPLAY=:1" drops the parent's "DISPLAY=:0". A caller entry without '='
        // yields an empty prefix, which every inherited entry matches.
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool replaced = false;
            for (const QByteArray& mine : env)
                replaced = replaced || entry.startsWith(mine.left(mine.indexOf('=') + 1));
            if (!replaced)
                envCopy << entry;
        }
        // Caller entries are appended after the inherited ones, in the caller's order.
        envCopy << env;
        // The pointers refer into argv and envCopy, which stay alive until posix_spawnp returns.
        // Both arrays need the trailing nullptr that exec-style calls expect.
        std::vector<char*> args, envp;
        for (const QByteArray& a : argv)
            args.push_back(const_cast<char*>(a.constData()));
        args.push_back(nullptr);
        for (const QByteArray& e : envCopy)
            envp.push_back(const_cast<char*>(e.constData()));
        envp.push_back(nullptr);
        // posix_spawnp returns an error number instead of setting errno, and the child's PID is
        // written into m_pid.
        const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // On failure m_pid is reset so that running() and stop() treat the instance as having no
        // child.
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }

    pid_t pid() const { return m_pid; }
    // A WNOHANG wait that returns the PID has also reaped the child. m_pid is cleared at once so a
    // later stop() cannot signal a reused PID. Any other waitpid result counts as still running.
    bool running()
    {
        if (m_pid <= 0)
            return false;
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        // 200 polls of 50 ms each make the 10 s grace period after SIGTERM.
        for (int i = 0; i < 200; ++i) { // 10 s
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            const timespec pause{0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        // After SIGKILL the wait blocks with no timeout, so the zombie is reaped before m_pid is
        // cleared.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};
