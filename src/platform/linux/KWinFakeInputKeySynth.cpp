#include "KWinFakeInputKeySynth.h"
#include "X11KeyMap.h"
#include "../PlatformNote.h"

#include "fake-input-client-protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

namespace {
using Shared = KWinFakeInputKeySynth::Shared;
using State = KWinFakeInputKeySynth::State;

constexpr uint32_t kWantedVersion = 4; // keyboard_key came with version 4

// Pressed in this order around the key, released in reverse: KeyFlag bit, Linux key.
constexpr struct { quint64 flag; int key; } kModifiers[] = {
    {0x40000, 29},   // Control: KEY_LEFTCTRL
    {0x20000, 42},   // Shift: KEY_LEFTSHIFT
    {0x80000, 56},   // Option: KEY_LEFTALT
    {0x100000, 125}, // Command: KEY_LEFTMETA
};

struct Bound {
    org_kde_kwin_fake_input* fakeInput = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* bound = static_cast<Bound*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || bound->fakeInput)
        return;
    if (version < kWantedVersion)
        return; // too old to type keys; the state says why
    bound->fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kWantedVersion));
}

void globalRemove(void*, wl_registry*, uint32_t)
{
}

constexpr quint64 kChordModifiers = 0x40000 | 0x20000 | 0x80000 | 0x100000; // Control Shift Option Command

qint64 nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Sends the queued batches in order. A chord held back by modifiers the user still holds
// stops the sending; the answer is then how long to wait before looking again (ms), else -1.
int sendQueued(Shared& s, org_kde_kwin_fake_input* fakeInput, qint64& heldSince, bool force)
{
    for (;;) {
        Shared::Batch batch;
        {
            std::lock_guard<std::mutex> l(s.mutex);
            if (s.queue.empty())
                break;
            const Shared::Batch& next = s.queue.front();
            const quint64 stray = next.press && s.held ? (s.held() & kChordModifiers & ~next.wanted) : 0;
            if (stray && !force) {
                const qint64 now = nowMs();
                if (!heldSince)
                    heldSince = now;
                if (now - heldSince < KWinFakeInputKeySynth::kHeldWaitMs)
                    return 20;
            }
            batch = std::move(s.queue.front());
            s.queue.pop_front();
        }
        heldSince = 0;
        for (const auto& [key, pressed] : batch.keys)
            org_kde_kwin_fake_input_keyboard_key(fakeInput, uint32_t(key),
                                                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    heldSince = 0;
    return -1;
}

// The synth's thread: connect, then send what is queued until asked to stop.
void run(std::shared_ptr<Shared> shared)
{
    Shared& s = *shared;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        s.setState(State::Refused, QStringLiteral("连不上 Wayland 显示(%1)").arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
        return;
    }
    Bound bound;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {&global, &globalRemove};
    wl_registry_add_listener(registry, &listener, &bound);
    if (wl_display_roundtrip(display) < 0 || !bound.fakeInput) {
        s.setState(State::Refused, QStringLiteral("KWin 没有提供 org_kde_kwin_fake_input(桌面文件 X-KDE-Wayland-Interfaces 未生效，或版本低于 4)"));
        if (bound.fakeInput)
            org_kde_kwin_fake_input_destroy(bound.fakeInput);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return;
    }
    org_kde_kwin_fake_input_authenticate(bound.fakeInput, "音豆", "语音输入：把说的话粘贴到光标处");
    if (wl_display_roundtrip(display) < 0) {
        s.setState(State::Refused, QStringLiteral("KWin 断开了连接"));
        wl_display_disconnect(display);
        return;
    }
    s.setState(State::Ready, {});

    const int fd = wl_display_get_fd(display);
    qint64 heldSince = 0;
    while (!s.stopping) {
        const int recheckMs = sendQueued(s, bound.fakeInput, heldSince, false);
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            s.setState(State::Lost, QStringLiteral("写给 KWin 失败: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        pollfd fds[2] = {{fd, POLLIN, 0}, {s.wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, recheckMs);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(display) < 0) {
                s.setState(State::Lost, QStringLiteral("KWin 断开了连接"));
                break;
            }
            wl_display_dispatch_pending(display);
        } else {
            wl_display_cancel_read(display);
        }
        if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            s.setState(State::Lost, QStringLiteral("KWin 断开了连接"));
            break;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            (void)!::read(s.wake, &count, sizeof count);
        }
    }
    // Keys posted just before the end still go out.
    if (s.state.load() == State::Ready)
        sendQueued(s, bound.fakeInput, heldSince, true);
    org_kde_kwin_fake_input_destroy(bound.fakeInput);
    wl_display_flush(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}
} // namespace

void KWinFakeInputKeySynth::Shared::setState(State newState, const QString& reason)
{
    {
        std::lock_guard<std::mutex> l(mutex);
        why = reason;
    }
    const State old = state.exchange(newState);
    if (old == newState)
        return;
    if (newState == State::Ready)
        PlatformNote::write(QStringLiteral("DIAG KDE fake_input 已连接,按键经 KWin 发送"));
    else if (newState == State::Refused || newState == State::Lost)
        PlatformNote::write(QStringLiteral("DIAG KDE fake_input 不可用: %1").arg(reason));
}

KWinFakeInputKeySynth::Shared::~Shared()
{
    if (wake >= 0)
        ::close(wake);
}

void KWinFakeInputKeySynth::Shared::wakeUp()
{
    if (wake < 0)
        return;
    const uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
}

KWinFakeInputKeySynth::KWinFakeInputKeySynth()
    : m_shared(std::make_shared<Shared>())
{
}

KWinFakeInputKeySynth::~KWinFakeInputKeySynth()
{
    m_shared->stopping = true;
    // The thread holds its own reference; it may still be connecting, so it is not
    // waited for.
    m_shared->wakeUp();
}

KWinFakeInputKeySynth::State KWinFakeInputKeySynth::state() const
{
    return m_shared->state.load();
}

int KWinFakeInputKeySynth::linuxKeyFor(int macKeyCode)
{
    const int x11 = X11KeyMap::x11FromMac(macKeyCode);
    return x11 < 8 ? -1 : x11 - 8;
}

void KWinFakeInputKeySynth::start()
{
    State expected = State::Idle;
    if (!m_shared->state.compare_exchange_strong(expected, State::Connecting))
        return;
    m_shared->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_shared->wake < 0) {
        m_shared->setState(State::Refused, QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    std::thread(run, m_shared).detach();
}

QString KWinFakeInputKeySynth::statusText() const
{
    QString why;
    {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        why = m_shared->why;
    }
    switch (state()) {
    case State::Ready: return QStringLiteral("按键: KDE fake_input");
    case State::Idle:
    case State::Connecting: return QStringLiteral("按键: 正在连接 KWin…");
    case State::Refused:
    case State::Lost:
        return QStringLiteral("按键: KDE fake_input 不可用(%1)，文字会留在剪贴板，按 Ctrl+V 粘贴").arg(why);
    }
    return {};
}

bool KWinFakeInputKeySynth::post(int macKeyCode, bool down, quint64 flags)
{
    if (state() != State::Ready)
        return false;
    const int key = linuxKeyFor(macKeyCode);
    if (key < 0)
        return false;
    const bool modifierKey = macKeyCode >= 54 && macKeyCode <= 62; // right Command .. right Control
    Shared::Batch batch;
    batch.wanted = flags;
    batch.press = down && !modifierKey;
    if (down) {
        for (const auto& m : kModifiers)
            if ((flags & m.flag) && !modifierKey)
                batch.keys.emplace_back(m.key, true);
        batch.keys.emplace_back(key, true);
    } else {
        batch.keys.emplace_back(key, false);
        for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it)
            if ((flags & it->flag) && !modifierKey)
                batch.keys.emplace_back(it->key, false);
    }
    {
        std::lock_guard<std::mutex> l(m_shared->mutex);
        m_shared->queue.push_back(std::move(batch));
    }
    m_shared->wakeUp();
    return true;
}

std::unique_ptr<KWinFakeInputKeySynth> makeKWinFakeInputKeySynth()
{
    auto synth = std::make_unique<KWinFakeInputKeySynth>();
    synth->start();
    return synth;
}
