/*
 * Carries a command from a short-lived second process to the running copy over the session bus.
 * run maps the action to a method name, opens a private bus connection and makes one blocking
 * call. call sorts the reply into done, not running, no answer or failed, and runCommand turns
 * that into output and an exit status. When no copy is running, Toggle and Show start a new one.
 * forwardToggle repeats the Toggle call until a copy that is still starting takes it, or the time
 * runs out.
 */
#include "ControlClient.h"

#include "AppMain.h"
#include "ControlBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <thread>

namespace {
// How one call ended: it was answered, nobody owns the name, the owner did not answer in time, or
// some other error occurred.
enum class Outcome { Done, NotRunning, NoAnswer, Failed };

// On success, text holds the first reply argument, such as the Status JSON; on failure it holds
// the error text.
struct Answer {
    Outcome outcome = Outcome::Failed;
    QString text;
};

// Method names on the control interface. Actions that are not sent get nullptr, which run turns
// into exit status 2.
const char* methodFor(CommandLine::Action action)
{
    switch (action) {
    case CommandLine::Action::Toggle: return "Toggle";
    case CommandLine::Action::Send: return "Send";
    case CommandLine::Action::Cancel: return "Cancel";
    case CommandLine::Action::Show: return "Show";
    case CommandLine::Action::Status: return "Status";
    default: return nullptr;
    }
}

Answer call(QDBusConnection& bus, const char* method)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(ControlBus::kService), QString::fromLatin1(ControlBus::kPath),
                                                      QString::fromLatin1(ControlBus::kInterface), QString::fromLatin1(method));
    // Without auto-start the bus answers "no such name" at once instead of looking for a
    // service file.
    msg.setAutoStartService(false);
    // Blocks for at most kCallTimeoutMs, 2000 ms.
    const QDBusMessage reply = bus.call(msg, QDBus::Block, ControlBus::kCallTimeoutMs);
    Answer a;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        a.outcome = Outcome::Done;
        // A reply with no arguments leaves text empty.
        if (!reply.arguments().isEmpty())
            a.text = reply.arguments().constFirst().toString();
        return a;
    }
    // Two error names mean nobody holds the service name, and two mean the holder was too slow.
    // Any other error keeps its message, or its name when the message is empty.
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        a.outcome = Outcome::NotRunning;
    } else if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
               || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        a.outcome = Outcome::NoAnswer;
    } else {
        a.outcome = Outcome::Failed;
        a.text = reply.errorMessage().isEmpty() ? error : reply.errorMessage();
    }
    return a;
}

void say(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

// Starts a copy of this program, detached, so the shortcut's process can leave.
bool startApp(const QStringList& args)
{
    // This is the same display check the main process makes. Failing here reports the problem
    // instead of starting a copy that would only exit.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        say(QStringLiteral("TaviMac: TaviMac is not running, and there is no display to start it on (DISPLAY is not set)"));
        return false;
    }
    // The started copy runs this same binary.
    const QString binary = QCoreApplication::applicationFilePath();
    if (!QProcess::startDetached(binary, args)) {
        say(QStringLiteral("TaviMac: TaviMac is not running and could not be started: ") + binary);
        return false;
    }
    return true;
}


// A connection of this process's own, closed before the process leaves, so nothing of the
// bus is still being read while the application object goes.
class ClientBus {
public:
    // A named connection of its own, rather than the shared session connection, so the destructor
    // can close exactly this one.
    ClientBus() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name())) {}
    ~ClientBus() { QDBusConnection::disconnectFromBus(name()); }
    QDBusConnection& bus() { return m_bus; }

private:
    static QString name() { return QStringLiteral("tavi-control-client"); }
    QDBusConnection m_bus;
};

int runCommand(QDBusConnection& bus, CommandLine::Action action, const char* method)
{
    // Without a bus connection the exit status is 1, and the bus's own error message is printed.
    if (!bus.isConnected()) {
        say(QStringLiteral("TaviMac: cannot reach the D-Bus session bus, so the running TaviMac cannot be asked (%1)")
                .arg(bus.lastError().message()));
        return 1;
    }
    const Answer a = call(bus, method);
    switch (a.outcome) {
    case Outcome::Done:
        // Only Status prints, and it prints on stdout so scripts can read the JSON; the other
        // commands succeed silently.
        if (action == CommandLine::Action::Status)
            std::printf("%s\n", a.text.toUtf8().constData());
        return 0;
    case Outcome::NotRunning:
        // When TaviMac is not running, Toggle starts a copy that records once ready, and Show
        // starts a plain copy. Send, Cancel and Status have nothing to act on and fail.
        if (action == CommandLine::Action::Toggle)
            return startApp({QString::fromLatin1(AppMain::kRecordWhenReadyArg)}) ? 0 : 1;
        if (action == CommandLine::Action::Show)
            return startApp({}) ? 0 : 1;
        say(QStringLiteral("TaviMac is not running"));
        return 1;
    case Outcome::NoAnswer:
        say(QStringLiteral("TaviMac: the running TaviMac did not answer within %1 s; it may be stuck (quit it from the tray, or end it)")
                .arg(ControlBus::kCallTimeoutMs / 1000));
        return 1;
    case Outcome::Failed:
        say(QStringLiteral("TaviMac: the running TaviMac refused the command: ") + a.text);
        return 1;
    }
    // Reached only for a value outside the four outcomes.
    return 1;
}
} // namespace

int ControlClient::run(CommandLine::Action action)
{
    const char* method = methodFor(action);
    // Exit status 2, as for a wrong command line.
    if (!method)
        return 2;
    // What this process prints is its answer, read by people and scripts; Qt's D-Bus layer
    // warns about its own types on some buses as the connection settles, which is no news.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
    });
    // Lives until the command returns, so the connection closes before the process exits.
    ClientBus client;
    return runCommand(client.bus(), action, method);
}

// Called by a copy that could not take the single-instance lock while the lock's holder is still
// starting up; that holder may not have claimed its bus name yet.
bool ControlClient::forwardToggle(int maxMs)
{
    ClientBus client;
    QDBusConnection& bus = client.bus();
    if (!bus.isConnected())
        return false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const Answer a = call(bus, "Toggle");
        if (a.outcome == Outcome::Done)
            return true;
        // Only "not running" is retried, every 100 ms; no answer or a refusal ends the wait at
        // once. Time is checked after each call, so with maxMs at 10000 about 100 tries fit.
        if (a.outcome != Outcome::NotRunning || waited.elapsed() >= maxMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
