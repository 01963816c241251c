#pragma once
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <optional>

class QObject;

// What the auto-iterate panel asks of the outside world. Every answer comes back on the
// main thread, and only while `guard` lives; nothing here waits on the main thread.
class DevPanelRunner {
public:
    using Answer = std::optional<QJsonObject>;
    virtual ~DevPanelRunner() = default;
    // manage.py with `args`: its output as a JSON object; nothing when it could not be
    // started, ran out of time, or printed no object.
    virtual void manage(const QStringList& args, QObject* guard, std::function<void(Answer)> done) = 0;
    // Whether `claude` is on the user's login-shell search path; false when unknown.
    virtual void claudeInstalled(QObject* guard, std::function<void(bool)> done) = 0;
    // The engine scripts (and the user's .env) in the engine folder; failures are logged.
    virtual void ensureDeployed() = 0;
    // A terminal in `folder` running claude: empty when started, else why not.
    virtual void launchClaude(const QString& folder, QObject* guard, std::function<void(QString)> done) = 0;
};
