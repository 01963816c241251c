#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalSocket;
class QTimer;

// sway's IPC socket (the i3 binary protocol on $SWAYSOCK), on the main thread and never
// waited on: commands are written and their answers read as they come. Binding events
// whose command is one of ours ("nop tavi-press 61", "nop tavi-release 61") are handed
// to the listeners as key code and direction. A socket that goes away is reported once
// and tried again now and then; the bindings are put back when it returns.
class SwayIpc {
public:
    using BindingHandler = std::function<void(int keyCode, bool pressed)>;

    static std::shared_ptr<SwayIpc> shared(); // null outside sway
    explicit SwayIpc(QString socketPath);
    ~SwayIpc();

    bool connected() const;
    // Listeners for our bindings; each is called for every code.
    void addListener(BindingHandler handler);
    // Keeps a press and a release binding for the key (its keysym name, e.g. "Alt_R")
    // until unbind; both are made again after a reconnect.
    void bind(int keyCode, const QString& keysym);
    void unbind(int keyCode);
    // Removes every binding of ours and writes it out at once (exit).
    void unbindAll();

    // The commands for one key, for tests and the log.
    static QStringList bindCommands(int keyCode, const QString& keysym);
    static QStringList unbindCommands(const QString& keysym);
    // The key code and direction of a binding event's payload; false when not ours.
    static bool parseBinding(const QByteArray& json, int* keyCode, bool* pressed);
    // One framed message.
    static QByteArray frame(quint32 type, const QByteArray& payload);

private:
    void connectNow();
    void onConnected();
    void onReadyRead();
    void onLost();
    void rebindAll();
    void send(quint32 type, const QByteArray& payload, const QString& what);

    QString m_path;
    QLocalSocket* m_socket = nullptr;
    QTimer* m_retry = nullptr;
    QByteArray m_buffer;
    QStringList m_pendingReplies; // what each answer still to come was for, in order
    QList<QPair<int, QString>> m_bound;
    QList<BindingHandler> m_listeners;
    bool m_everConnected = false;
    bool m_lostNoted = false;
    QMetaObject::Connection m_quitHook;
};
