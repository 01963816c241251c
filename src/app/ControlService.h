#pragma once
#include <QJsonObject>
#include <QObject>

#include <functional>

// The running copy's side of the command line: an object on the session bus under
// ControlBus's names. Each call runs on the main thread and is answered at once; calls
// run in the order they arrive.
class ControlService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "xin.zentel.tavi.Control")
public:
    struct Commands {
        std::function<void()> toggle;
        std::function<void()> send;
        std::function<void()> cancel;
        std::function<void()> show;
        std::function<QJsonObject()> status;
    };
    explicit ControlService(Commands commands, QObject* parent = nullptr);
    ~ControlService() override;

    // Exports the object and asks for the name without waiting for the bus; the outcome
    // is logged. False when there is no session bus.
    bool start();

public slots:
    Q_SCRIPTABLE void Toggle();
    Q_SCRIPTABLE void Send();
    Q_SCRIPTABLE void Cancel();
    Q_SCRIPTABLE void Show();
    // One JSON object, compact.
    Q_SCRIPTABLE QString Status();

private:
    Commands m_commands;
    bool m_exported = false;
};
