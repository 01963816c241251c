/*
 * Drives a mutter RemoteDesktop session over D-Bus, all on the main thread. start() queues
 * startOnMain, which calls CreateSession; sessionCreated then subscribes to Closed and calls
 * Start, and on success primes the keyboard and becomes Ready. post() turns a key into keysym
 * presses wrapped in modifiers and queues a Batch. flushPending holds a chord press while
 * unrequested modifiers are down, up to kHeldWaitMs; sendNow emits one NotifyKeyboardKeysym per
 * key. Every async reply is tagged with m_attempt, so answers from an earlier attempt are ignored.
 * Refused or Closed drops pending batches and the session, and the next post starts over.
 */
#include "MutterKeySynth.h"
#include "X11KeyMap.h"
#include "../KeyEvent.h"
#include "../PlatformNote.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QMetaObject>
#include <QTimer>

#include <xkbcommon/xkbcommon.h>

namespace {
const QString kPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// Pressed in this order around the key, released in reverse.
constexpr struct { quint64 flag; quint32 keysym; } kModifiers[] = {
    {KeyFlag::Control, 0xffe3}, // Control_L
    {KeyFlag::Shift, 0xffe1},   // Shift_L
    {KeyFlag::Option, 0xffe9},  // Alt_L
    {KeyFlag::Command, 0xffeb}, // Super_L
};

} // namespace

// The watcher is a child of this object and dies with it. serviceGone retires every reply still in
// flight.
MutterKeySynth::MutterKeySynth(QDBusConnection bus)
    : m_bus(std::move(bus))
    , m_alive(std::make_shared<bool>(true))
{
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kService), m_bus,
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { serviceGone(); });
}

MutterKeySynth::~MutterKeySynth()
{
    *m_alive = false;
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        // Fire and forget: the compositor ends the session with our connection anyway.
        m_bus.send(QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_session, kSessionInterface,
                                                  QStringLiteral("Stop")));
    }
}

// Goes from the shared key map's keysym name to an xkb keysym. A missing entry, a missing name or
// an unknown name gives 0, which post() treats as unsendable.
quint32 MutterKeySynth::keysymFor(int macKeyCode)
{
    const X11KeyMap::Entry* e = X11KeyMap::entryForMac(macKeyCode);
    if (!e || !e->keysym)
        return 0;
    const xkb_keysym_t sym = xkb_keysym_from_name(e->keysym, XKB_KEYSYM_NO_FLAGS);
    return sym == XKB_KEY_NoSymbol ? 0 : quint32(sym);
}

// Always queued, even on the main thread, so startOnMain runs from the event loop. The weak_ptr
// expires with this object, so a late call does nothing.
void MutterKeySynth::start()
{
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(this, [this, alive] { if (alive.lock()) startOnMain(); }, Qt::QueuedConnection);
}

void MutterKeySynth::startOnMain()
{
    const State s = m_state.load();
    // Prevents a second CreateSession while one is pending or a session is ready.
    if (s == State::Starting || s == State::Ready)
        return;
    if (!m_bus.isConnected()) {
        setState(State::Refused, QStringLiteral("没有 D-Bus 会话总线"));
        return;
    }
    // Tags this attempt: if serviceGone or a later start bumps m_attempt (say 3 to 4), the reply
    // for attempt 3 is dropped.
    const int attempt = ++m_attempt;
    setState(State::Starting, {});
    const QDBusMessage create = QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface,
                                                               QStringLiteral("CreateSession"));
    auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(create), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, attempt] {
        // deleteLater, because the watcher is still emitting the signal that runs this lambda.
        w->deleteLater();
        if (attempt != m_attempt)
            return;
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            setState(State::Refused, reply.error().name() + u' ' + reply.error().message());
            return;
        }
        sessionCreated(reply.value().path());
    });
}

// The path is stored before Start, so a failing Start can still unsubscribe from Closed in
// setState. It reuses the current attempt number rather than starting a new one.
void MutterKeySynth::sessionCreated(const QString& path)
{
    m_session = path;
    const int attempt = m_attempt;
    // Subscribed before Start, so a session closed during Start still reaches sessionClosed.
    m_bus.connect(QString::fromLatin1(kService), path, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed()));
    const QDBusMessage startCall = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path,
                                                                  kSessionInterface, QStringLiteral("Start"));
    auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(startCall), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, attempt] {
        w->deleteLater();
        if (attempt != m_attempt)
            return;
        QDBusPendingReply<> reply = *w;
        if (reply.isError()) {
            setState(State::Refused, reply.error().name() + u' ' + reply.error().message());
            return;
        }
        // The session's keyboard joins the seat with its first key, which is lost on the
        // way: spend that on a Control tap, which no desktop or input method acts on, so
        // the first paste chord arrives whole.
        for (const bool down : {true, false}) {
            QDBusMessage prime = QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_session,
                                                                kSessionInterface, QStringLiteral("NotifyKeyboardKeysym"));
            prime << quint32(0xffe3) << down; // Control_L
            m_bus.send(prime);
        }
        // The priming keys are sent without waiting for replies, so Ready follows at once.
        setState(State::Ready, {});
    });
}

// Any state other than Ready drops waiting batches and stops the hold timer. Refused and Closed
// also forget the session, so sendNow stops and the next start creates a new one. m_why is updated
// even when the state repeats, but the log and handler run only on a real change.
void MutterKeySynth::setState(State state, const QString& why)
{
    const State old = m_state.exchange(state);
    m_why = why;
    if (state != State::Ready) {
        m_pending.clear();
        if (m_heldTimer)
            m_heldTimer->stop();
    }
    if ((state == State::Refused || state == State::Closed) && !m_session.isEmpty()) {
        m_bus.disconnect(QString::fromLatin1(kService), m_session, kSessionInterface, QStringLiteral("Closed"), this,
                         SLOT(sessionClosed()));
        m_session.clear();
    }
    if (old == state)
        return;
    if (state == State::Ready)
        PlatformNote::write(QStringLiteral("DIAG GNOME 远程桌面会话已开始,按键经 mutter 发送"));
    else if (state == State::Refused)
        PlatformNote::write(QStringLiteral("DIAG GNOME 远程桌面会话被拒绝: %1").arg(why));
    else if (state == State::Closed)
        PlatformNote::write(QStringLiteral("DIAG GNOME 远程桌面会话已结束: %1").arg(why));
    if (m_stateHandler)
        m_stateHandler(state);
}

QString MutterKeySynth::statusText() const
{
    switch (m_state.load()) {
    case State::Ready: return QStringLiteral("按键: GNOME 远程桌面");
    case State::Idle:
    // Idle is shown as connecting, since post() starts a session from Idle.
    case State::Starting: return QStringLiteral("按键: 正在连接 GNOME 远程桌面…");
    case State::Refused:
        return QStringLiteral("按键: GNOME 远程桌面不可用(%1)，文字会留在剪贴板，按 Ctrl+V 粘贴").arg(m_why);
    case State::Closed:
        return QStringLiteral("按键: GNOME 远程桌面会话已结束，下次输入时重连");
    }
    return {};
}

// True means queued, not delivered. A post while Starting neither restarts nor is sent.
bool MutterKeySynth::post(int macKeyCode, bool down, quint64 flags)
{
    if (m_state.load() != State::Ready) {
        // A closed or refused session is tried again; this event is not sent.
        const State s = m_state.load();
        if (s == State::Closed || s == State::Refused || s == State::Idle)
            start();
        return false;
    }
    const quint32 sym = keysymFor(macKeyCode);
    if (!sym)
        return false;
    QList<QPair<quint32, bool>> keys;
    // A modifier key on its own is sent bare; only other keys are wrapped in the flags' modifiers.
    // Example: a key with Control|Command gives Control_L down, Super_L down, key down; the
    // release gives key up, Super_L up, Control_L up.
    const bool modifierKey = KeyCode::modifierFlag(macKeyCode) != 0;
    if (down) {
        for (const auto& m : kModifiers)
            if ((flags & m.flag) && !modifierKey)
                keys.append({m.keysym, true});
        keys.append({sym, true});
    } else {
        keys.append({sym, false});
        for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it)
            if ((flags & it->flag) && !modifierKey)
                keys.append({it->keysym, false});
    }
    std::weak_ptr<bool> alive = m_alive;
    // Only a non-modifier press may wait for held modifiers; wanted keeps the flags, so requested
    // modifiers never count as stray.
    const Batch batch{keys, flags, down && !modifierKey};
    QMetaObject::invokeMethod(this, [this, alive, batch] { if (alive.lock()) send(batch); }, Qt::QueuedConnection);
    return true;
}

void MutterKeySynth::send(const Batch& batch)
{
    m_pending.append(batch);
    flushPending();
}

// Batches go out strictly in order, so a waiting first batch holds back all later ones.
void MutterKeySynth::flushPending()
{
    constexpr quint64 kChordModifiers = KeyFlag::Control | KeyFlag::Shift | KeyFlag::Option | KeyFlag::Command;
    while (!m_pending.isEmpty()) {
        const Batch& next = m_pending.first();
        // Example: wanted is Control and the user still holds Option, so stray is Option and the
        // batch waits. The timer re-checks every 20 ms, and after 1500 ms the batch is sent anyway
        // with a log line. Releases never wait.
        const quint64 stray = next.press && m_held ? (m_held() & kChordModifiers & ~next.wanted) : 0;
        if (stray) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            if (!m_heldTimer) {
                m_heldTimer = new QTimer(this);
                m_heldTimer->setInterval(20);
                connect(m_heldTimer, &QTimer::timeout, this, [this] { flushPending(); });
            }
            if (!m_heldTimer->isActive()) {
                // The wait clock starts only when the timer starts; stopping the timer after each
                // send restarts the clock for the next waiting batch.
                m_heldSinceMs = now;
                m_heldTimer->start();
            }
            if (now - m_heldSinceMs < kHeldWaitMs)
                return;
            PlatformNote::write(QStringLiteral("DIAG 修饰键(0x%1)仍按着,组合键照样发送").arg(stray, 0, 16));
        }
        if (m_heldTimer)
            m_heldTimer->stop();
        const Batch batch = m_pending.takeFirst();
        sendNow(batch);
    }
}

void MutterKeySynth::sendNow(const Batch& batch)
{
    // A batch reaching here without a ready session is silently dropped.
    if (m_state.load() != State::Ready || m_session.isEmpty())
        return;
    const int attempt = m_attempt;
    for (const auto& [sym, down] : batch.keys) {
        QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_session, kSessionInterface,
                                                        QStringLiteral("NotifyKeyboardKeysym"));
        m << sym << down;
        auto* w = new QDBusPendingCallWatcher(m_bus.asyncCall(m), this);
        connect(w, &QDBusPendingCallWatcher::finished, this, [this, w, attempt] {
            w->deleteLater();
            // An error for the current attempt while Ready means the session is unusable. Closed
            // makes the next post start a fresh one.
            if (attempt == m_attempt && w->isError() && m_state.load() == State::Ready)
                setState(State::Closed, w->error().name() + u' ' + w->error().message());
        });
    }
}

void MutterKeySynth::sessionClosed()
{
    // In Refused or Closed, the session has already been dropped, so a late Closed signal is
    // ignored.
    if (m_state.load() == State::Ready || m_state.load() == State::Starting)
        setState(State::Closed, QStringLiteral("mutter 关闭了会话"));
}

void MutterKeySynth::serviceGone()
{
    // Bumped even in Idle or Refused, so replies still in flight are ignored. Those two states are
    // kept, which preserves a refusal's reason.
    ++m_attempt;
    if (m_state.load() != State::Idle && m_state.load() != State::Refused)
        setState(State::Closed, QStringLiteral("mutter 的远程桌面服务不见了"));
}

std::unique_ptr<MutterKeySynth> makeMutterKeySynth()
{
    // start() is queued, so the session begins once the event loop runs.
    auto synth = std::make_unique<MutterKeySynth>();
    synth->start();
    return synth;
}
