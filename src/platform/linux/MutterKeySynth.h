#pragma once
#include "../KeySynth.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QTimer;
#include <atomic>
#include <functional>
#include <memory>

// Key events through mutter's remote desktop service (org.gnome.Mutter.RemoteDesktop),
// the way into native Wayland windows on GNOME. One session is created and started at
// start() and kept; every call is asynchronous on the main thread. Keys go by keysym,
// and mutter drops keysyms its layout lacks, so text goes through the clipboard and only
// the paste chord is typed. A service that refuses or a session that closes is logged
// and shown by state(); the next post tries a new session.
class MutterKeySynth : public QObject, public KeySynth {
    Q_OBJECT
public:
    enum class State { Idle, Starting, Ready, Refused, Closed };
    static constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";

    explicit MutterKeySynth(QDBusConnection bus = QDBusConnection::sessionBus());
    ~MutterKeySynth() override;

    // Creates and starts a session unless one is ready or on its way. Any thread.
    void start();
    bool available() override { return m_state.load() == State::Ready; }
    // Queues the event for the main thread; false (nothing sent) while no session is
    // ready, or for a key without a keysym.
    bool post(int macKeyCode, bool down, quint64 flags) override;

    State state() const { return m_state.load(); }
    // The session's object path while one exists. Main thread.
    QString sessionPath() const { return m_session; }
    // For the menu: which backend types and what is missing. Main thread.
    QString statusText() const;
    // Called on the main thread at each change of state.
    void setStateHandler(std::function<void(State)> handler) { m_stateHandler = std::move(handler); }
    // The modifier flags the user holds on the physical keyboard right now, where known
    // (the evdev monitor knows them). Mutter merges our keys with the keyboard's, so a
    // chord sent while the hotkey (right Alt) is still down after a double tap would
    // arrive as Ctrl+Alt+V: a chord waits up to kHeldWaitMs for modifiers it does not
    // ask for to be let go of. Main thread.
    void setHeldModifiers(std::function<quint64()> held) { m_held = std::move(held); }
    static constexpr int kHeldWaitMs = 1500;
    // The keysym a macOS key code types; 0 when it has none.
    static quint32 keysymFor(int macKeyCode);

private slots:
    // The session's Closed signal.
    void sessionClosed();

private:
    void startOnMain();
    void sessionCreated(const QString& path);
    void setState(State state, const QString& why);
    struct Batch {
        QList<QPair<quint32, bool>> keys;
        quint64 wanted = 0; // the modifiers the chord asks for
        bool press = false;
    };
    void send(const Batch& batch);
    void sendNow(const Batch& batch);
    void flushPending();
    void serviceGone();

    QDBusConnection m_bus;
    std::atomic<State> m_state{State::Idle};
    QString m_session;
    QString m_why;
    int m_attempt = 0; // answers for an earlier attempt are not ours
    std::function<void(State)> m_stateHandler;
    std::shared_ptr<bool> m_alive;
    std::function<quint64()> m_held;
    QList<Batch> m_pending;      // waiting for held modifiers, in order
    QTimer* m_heldTimer = nullptr; // runs only while a batch waits
    qint64 m_heldSinceMs = 0;
};

// The GNOME Wayland key synthesis, its session already on its way.
std::unique_ptr<MutterKeySynth> makeMutterKeySynth();
