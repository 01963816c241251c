#pragma once
#include <QString>
#include <QStringList>

// What the process was asked to do, read from its arguments (without the program name).
// Qt's own options (-platform, -style, -session ...) pass through to the application.
struct CommandLine {
    enum class Action {
        Run,
        Help,
        Version,
        // Commands for the running copy, over the session bus.
        Toggle,
        Send,
        Cancel,
        Show,
        Status,
        // Download and install a model for local mode ("--get-model [polish]").
        GetModel,
        // Unknown option or a misuse: `problem` says which; usage and exit code 2.
        Bad,
    };
    Action action = Action::Run;
    // A relaunched copy waits for the one it replaces to let go of the lock.
    bool waitForLock = false;
    // Started by `--toggle` with no copy running: record once ready.
    bool recordWhenReady = false;
    QString problem;

    static CommandLine parse(const QStringList& args);
    // The text of --help.
    static QString usage();
    // True for the commands a second process sends to the running copy.
    bool isRemoteCommand() const;
};
