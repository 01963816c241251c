/*
 * Turns the program's arguments into one CommandLine: an action, two relaunch flags and, on
 * failure, a message shown with the usage text. parse walks the arguments once. It takes the two
 * flags in any position, matches commands from a fixed table, lets Qt's own options through with
 * their values, and stops at the first argument it cannot place. isRemoteCommand tells the caller
 * which actions go to the running copy over the bus, and usage is the help text printed for Help
 * and Bad.
 */
#include "CommandLine.h"

#include "AppMain.h"

#include <QSet>

namespace {
// One row of the command table: the exact spelling and the action it stands for. Several spellings
// may share an action.
struct Option {
    const char* name;
    CommandLine::Action action;
};

constexpr Option kCommands[] = {
    {"--help", CommandLine::Action::Help},
    {"-h", CommandLine::Action::Help},
    {"--version", CommandLine::Action::Version},
    {"--toggle", CommandLine::Action::Toggle},
    {"--send", CommandLine::Action::Send},
    {"--cancel", CommandLine::Action::Cancel},
    {"--show", CommandLine::Action::Show},
    {"--status", CommandLine::Action::Status},
    {"--get-model", CommandLine::Action::GetModel},
};

// QGuiApplication's own options; it accepts them with one dash or two.
const QSet<QString>& qtOptionsWithValue()
{
    // These are the one-dash names. parse strips one dash from a two-dash form before looking
    // here.
    static const QSet<QString> s{"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
                                 "-qwindowicon", "-qwindowtitle", "-session", "-display", "-geometry", "-style",
                                 "-stylesheet", "-name", "-title", "-qmljsdebugger"};
    return s;
}
const QSet<QString>& qtFlags()
{
    static const QSet<QString> s{"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    return s;
}
} // namespace

CommandLine CommandLine::parse(const QStringList& args)
{
    CommandLine cl;
    // Kept apart from action because Run, the default, is not itself a command.
    bool haveCommand = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String(AppMain::kWaitForLockArg)) {
            cl.waitForLock = true;
            continue;
        }
        if (arg == QLatin1String(AppMain::kRecordWhenReadyArg)) {
            cl.recordWhenReady = true;
            continue;
        }
        bool matched = false;
        for (const Option& o : kCommands) {
            if (arg != QLatin1String(o.name))
                continue;
            matched = true;
            // Repeating a command is allowed, and so is giving two spellings of the same one, such
            // as -h and --help. Two different commands make the line Bad at once.
            if (haveCommand && cl.action != o.action) {
                cl.action = Action::Bad;
                cl.problem = QStringLiteral("one command at a time: %1").arg(arg);
                return cl;
            }
            haveCommand = true;
            cl.action = o.action;
            // The one command with an argument of its own.
            if (o.action == Action::GetModel && i + 1 < args.size() && args[i + 1] == QLatin1String("polish"))
                ++i;
        }
        if (matched)
            continue;
        // Qt's options: "-style fusion", "--platform=offscreen", "-reverse" ...
        QString qt = arg.startsWith(QLatin1String("--")) ? arg.mid(1) : arg;
        // For example "--platform=offscreen" becomes "-platform=offscreen", is marked as carrying
        // its value, and is looked up as "-platform".
        const bool inlineValue = qt.contains(u'=');
        qt = qt.section(u'=', 0, 0);
        if (qtFlags().contains(qt))
            continue;
        if (qtOptionsWithValue().contains(qt)) {
            // Without an inline value, the next argument is the value and is skipped. ++i runs
            // only in that case, so "-style" as the last argument makes the line Bad.
            if (!inlineValue && ++i >= args.size()) {
                cl.action = Action::Bad;
                cl.problem = QStringLiteral("%1 needs a value").arg(arg);
                return cl;
            }
            continue;
        }
        // Anything else ends the parse. A leading dash reports an unknown option; otherwise, as
        // for "foo", it reports an unexpected argument.
        cl.action = Action::Bad;
        cl.problem = arg.startsWith(u'-') ? QStringLiteral("unknown option: %1").arg(arg)
                                          : QStringLiteral("unexpected argument: %1").arg(arg);
        return cl;
    }
    // With no arguments, action stays Run and both flags stay false.
    return cl;
}

// These five commands are sent by ControlClient; Run, Help, Version, GetModel and Bad are handled
// in this process.
bool CommandLine::isRemoteCommand() const
{
    switch (action) {
    case Action::Toggle:
    case Action::Send:
    case Action::Cancel:
    case Action::Show:
    case Action::Status:
        return true;
    default:
        return false;
    }
}

// The "2 seconds" here matches ControlBus::kCallTimeoutMs; keep the two in step.
QString CommandLine::usage()
{
    return QStringLiteral(
        "Usage: TaviMac [command]\n"
        "音豆 (TaviMac): voice dictation for the Linux desktop. Without a command it starts in the\n"
        "system tray; started again, it brings the running copy forward.\n"
        "\n"
        "Commands for the running copy (bind one to a desktop shortcut):\n"
        "  --toggle    what a tap of the hotkey does: start recording, stop, or fill in the result\n"
        "              (starts TaviMac and a recording when it is not running)\n"
        "  --send      what a double tap does: fill in the result and press Return\n"
        "  --cancel    what Esc does: throw the recording or the result away\n"
        "  --show      open the home window (starts TaviMac when it is not running)\n"
        "  --status    print the state as one JSON object: state, engine, signedIn,\n"
        "              hotkey, quickReplyKey, version\n"
        "\n"
        "  --get-model [polish]\n"
        "              download the recognition model (or the polish model) for local mode\n"
        "\n"
        "UI test of another application, without a window (the report goes to\n"
        "~/.config/auto-iterate/uitest/UI体检报告.md):\n"
        "  --qa-test CLASS\n"
        "              the desktop application whose windows have this WM_CLASS class\n"
        "  --qa-test-phone [android [PACKAGE] | PACKAGE | ios [BUNDLE [UDID]]]\n"
        "              the app on the Android phone's screen (through adb), or that package\n"
        "\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "Exit status: 0 done; 1 TaviMac is not running (--send, --cancel, --status), did not\n"
        "answer within 2 seconds, or the session bus cannot be reached; 2 a wrong command line.\n"
        "With --qa-test and --qa-test-phone: 0 no problem found; 1 problems found or the test\n"
        "could not run; 2 the tester could not be started.\n");
}
