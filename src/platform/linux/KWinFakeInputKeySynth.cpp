#include "KWinFakeInputKeySynth.h"
#include "X11KeyMap.h"
#include "../PlatformNote.h"

#include "fake-input-client-protocol.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

namespace {
constexpr uint32_t kWantedVersion = 4; // keyboard_key came with version 4

// Pressed in this order around the key, released in reverse: KeyFlag bit, Linux key.
constexpr struct { quint64 flag; int key; } kModifiers[] = {
    {0x40000, 29},  // Control: KEY_LEFTCTRL
    {0x20000, 42},  // Shift: KEY_LEFTSHIFT
    {0x80000, 56},  // Option: KEY_LEFTALT
    {0x100000, 125}, // Command: KEY_LEFTMETA
};
} // namespace

KWinFakeInputKeySynth::KWinFakeInputKeySynth() = default;

KWinFakeInputKeySynth::~KWinFakeInputKeySynth()
{
    m_stopping = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join(); // the thread only ever waits in poll, which the wake ends
    if (m_wake >= 0)
        ::close(m_wake);
}

int KWinFakeInputKeySynth::linuxKeyFor(int macKeyCode)
{
    const int x11 = X11KeyMap::x11FromMac(macKeyCode);
    return x11 < 8 ? -1 : x11 - 8;
}

void KWinFakeInputKeySynth::start()
{
    State expected = State::Idle;
    if (!m_state.compare_exchange_strong(expected, State::Connecting))
        return;
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

void KWinFakeInputKeySynth::setState(State state, const QString& why)
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_why = why;
    }
    const State old = m_state.exchange(state);
    if (old == state)
        return;
    if (state == State::Ready)
        PlatformNote::write(QStringLiteral("DIAG KDE fake_input 已连接,按键经 KWin 发送"));
    else if (state == State::Refused || state == State::Lost)
        PlatformNote::write(QStringLiteral("DIAG KDE fake_input 不可用: %1").arg(why));
}

QString KWinFakeInputKeySynth::statusText() const
{
    QString why;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        why = m_why;
    }
    switch (m_state.load()) {
    case State::Ready: return QStringLiteral("按键: KDE fake_input");
    case State::Idle:
    case State::Connecting: return QStringLiteral("按键: 正在连接 KWin…");
    case State::Refused:
    case State::Lost:
        return QStringLiteral("按键: KDE fake_input 不可用(%1)，文字会留在剪贴板，按 Ctrl+V 粘贴").arg(why);
    }
    return {};
}

void KWinFakeInputKeySynth::global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<KWinFakeInputKeySynth*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || self->m_fakeInput)
        return;
    if (version < kWantedVersion)
        return; // too old to type keys; the state says why
    self->m_fakeInput = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kWantedVersion));
    self->m_fakeInputName = name;
}

void KWinFakeInputKeySynth::globalRemove(void*, wl_registry*, uint32_t)
{
}

void KWinFakeInputKeySynth::run()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        setState(State::Refused, QStringLiteral("连不上 Wayland 显示(%1)").arg(qEnvironmentVariable("WAYLAND_DISPLAY")));
        return;
    }
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {&KWinFakeInputKeySynth::global, &KWinFakeInputKeySynth::globalRemove};
    wl_registry_add_listener(registry, &listener, this);
    if (wl_display_roundtrip(display) < 0 || !m_fakeInput) {
        setState(State::Refused, QStringLiteral("KWin 没有提供 org_kde_kwin_fake_input(桌面文件 X-KDE-Wayland-Interfaces 未生效，或版本低于 4)"));
        if (m_fakeInput)
            org_kde_kwin_fake_input_destroy(m_fakeInput);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return;
    }
    org_kde_kwin_fake_input_authenticate(m_fakeInput, "音豆", "语音输入：把说的话粘贴到光标处");
    if (wl_display_roundtrip(display) < 0) {
        setState(State::Refused, QStringLiteral("KWin 断开了连接"));
        wl_display_disconnect(display);
        return;
    }
    setState(State::Ready, {});

    const int fd = wl_display_get_fd(display);
    while (!m_stopping) {
        std::deque<std::pair<int, bool>> keys;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            keys.swap(m_queue);
        }
        for (const auto& [key, pressed] : keys)
            org_kde_kwin_fake_input_keyboard_key(m_fakeInput, uint32_t(key),
                                                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            setState(State::Lost, QStringLiteral("写给 KWin 失败: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        while (wl_display_prepare_read(display) != 0)
            wl_display_dispatch_pending(display);
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(display) < 0) {
                setState(State::Lost, QStringLiteral("KWin 断开了连接"));
                break;
            }
            wl_display_dispatch_pending(display);
        } else {
            wl_display_cancel_read(display);
        }
        if (n > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            setState(State::Lost, QStringLiteral("KWin 断开了连接"));
            break;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
        }
    }
    // Keys posted just before the end still go out.
    if (m_state.load() == State::Ready) {
        std::deque<std::pair<int, bool>> keys;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            keys.swap(m_queue);
        }
        for (const auto& [key, pressed] : keys)
            org_kde_kwin_fake_input_keyboard_key(m_fakeInput, uint32_t(key),
                                                 pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    org_kde_kwin_fake_input_destroy(m_fakeInput);
    m_fakeInput = nullptr;
    wl_display_flush(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
}

bool KWinFakeInputKeySynth::post(int macKeyCode, bool down, quint64 flags)
{
    if (m_state.load() != State::Ready)
        return false;
    const int key = linuxKeyFor(macKeyCode);
    if (key < 0)
        return false;
    const bool modifierKey = macKeyCode >= 54 && macKeyCode <= 62; // right Command .. right Control
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (down) {
            for (const auto& m : kModifiers)
                if ((flags & m.flag) && !modifierKey)
                    m_queue.emplace_back(m.key, true);
            m_queue.emplace_back(key, true);
        } else {
            m_queue.emplace_back(key, false);
            for (auto it = std::rbegin(kModifiers); it != std::rend(kModifiers); ++it)
                if ((flags & it->flag) && !modifierKey)
                    m_queue.emplace_back(it->key, false);
        }
    }
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    return true;
}

std::unique_ptr<KWinFakeInputKeySynth> makeKWinFakeInputKeySynth()
{
    auto synth = std::make_unique<KWinFakeInputKeySynth>();
    synth->start();
    return synth;
}
