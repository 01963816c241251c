/*
 * Synthesizes key presses on Wayland through a virtual keyboard made on the WaylandClient's
 * thread. The constructor queues ensureKeyboard without waiting; ensureKeyboard binds the manager,
 * builds a US keymap in a sealed memory file, records the modifier bit masks and sends a wake-up
 * press and release. available and post hand their work to the client thread, waiting at most
 * kWaitMs, and post turns the mac key code into an evdev code and surrounds the key with a
 * modifier state. A failed setup is remembered in m_failed and not retried.
 */
#include "VirtualKeyboardKeySynth.h"

#include "../KeyEvent.h"
#include "../PlatformNote.h"
#include "WaylandClient.h"
#include "WlrProtocols.h"
#include "X11KeyMap.h"

#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// The longest time, in ms, a caller waits for its work on the client thread.
constexpr int kWaitMs = 500;
// The keymap format value for xkb v1 text in the keymap request.
constexpr uint32_t kKeymapFormatXkbV1 = 1;
constexpr uint32_t kEvdevF24 = 194; // the wake-up key: on no keyboard, bound to nothing

// Monotonic milliseconds cut to 32 bits, the width of a Wayland key time, so the value wraps about
// every 49.7 days.
uint32_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The keymap as a sealed memory file, as the protocol wants it; -1 on failure.
int keymapFile(uint32_t* size, uint32_t masks[4])
{
    // No environment names, so the user's XKB_* variables do not change the keymap.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!ctx)
        return -1;
    // Rules evdev, model pc105, layout us, with empty variant and options.
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    int fd = -1;
    if (keymap) {
        const char* modNames[4] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT, XKB_MOD_NAME_LOGO};
        for (int i = 0; i < 4; ++i) {
            const xkb_mod_index_t idx = xkb_keymap_mod_get_index(keymap, modNames[i]);
            // Each mask is one bit at the modifier's index in this keymap; a modifier the keymap
            // lacks gives 0, and modsFor then simply adds nothing for it.
            masks[i] = idx == XKB_MOD_INVALID ? 0 : (1u << idx);
        }
        if (char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            // The length counts the terminating NUL, and the size sent with the fd counts it too.
            const size_t len = strlen(text) + 1;
            fd = memfd_create("tavi-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (fd >= 0 && ::write(fd, text, len) != ssize_t(len)) {
                ::close(fd);
                fd = -1;
            }
            if (fd >= 0) {
                // The seals keep the file's size and content fixed once it is handed to the
                // compositor.
                fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
                *size = uint32_t(len);
            }
            // The keymap text is heap memory from xkbcommon and is freed with free.
            free(text);
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(ctx);
    return fd;
}
} // namespace

// Queued with a wait of 0, so constructing never blocks on the compositor.
VirtualKeyboardKeySynth::VirtualKeyboardKeySynth(std::shared_ptr<WaylandClient> client)
    : m_client(std::move(client))
{
    // Made now, so the wake-up key is long gone by the time the first paste comes.
    m_client->run([this] { ensureKeyboard(); }, 0);
}

VirtualKeyboardKeySynth::~VirtualKeyboardKeySynth()
{
    // The lambda uses this; run waits up to kWaitMs and never starts work it has given up on, so
    // the lambda cannot run after the object is gone.
    m_client->run([this] {
        if (m_keyboard)
            WlrProtocols::destroy(m_keyboard);
        m_keyboard = nullptr;
    }, kWaitMs);
}

bool VirtualKeyboardKeySynth::ensureKeyboard()
{
    // Once made or once failed, the stored outcome is returned without trying again.
    if (m_keyboard || m_failed)
        return m_keyboard;
    m_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(m_client->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    wl_seat* seat = m_client->seat();
    if (!m_manager || !seat) {
        // Setting m_failed makes every later call return false at once.
        m_failed = true;
        PlatformNote::write(QStringLiteral("WAYLAND 合成器没有提供虚拟键盘(zwp_virtual_keyboard_manager_v1),无法模拟按键"));
        return false;
    }
    uint32_t size = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    const int fd = keymapFile(&size, masks);
    if (fd < 0) {
        m_failed = true;
        PlatformNote::write(QStringLiteral("WAYLAND 生成虚拟键盘的键位表失败(xkbcommon),无法模拟按键"));
        return false;
    }
    m_shift = masks[0];
    m_control = masks[1];
    m_alt = masks[2];
    m_super = masks[3];
    m_keyboard = WlrProtocols::createVirtualKeyboard(m_manager, seat);
    // libwayland duplicates the fd when it marshals the request, so ours is closed right after.
    WlrProtocols::keymap(m_keyboard, kKeymapFormatXkbV1, fd, size);
    ::close(fd);
    // The keyboard starts with no modifiers held.
    WlrProtocols::modifiers(m_keyboard, 0, 0, 0, 0);
    const uint32_t t = nowMs();
    // Press and release share one timestamp and go out together.
    WlrProtocols::key(m_keyboard, t, kEvdevF24, WL_KEYBOARD_KEY_STATE_PRESSED);
    WlrProtocols::key(m_keyboard, t, kEvdevF24, WL_KEYBOARD_KEY_STATE_RELEASED);
    // Flushed at once so the wake-up reaches the compositor ahead of any real key.
    wl_display_flush(m_client->display());
    PlatformNote::write(QStringLiteral("WAYLAND 虚拟键盘已就绪"));
    return true;
}

bool VirtualKeyboardKeySynth::available()
{
    bool ok = false;
    // A timeout or a dead connection reports unavailable; ok is read only when run says the work
    // finished.
    if (!m_client->run([this, &ok] { ok = ensureKeyboard(); }, kWaitMs))
        return false;
    return ok;
}

// Maps the app's modifier flags to the keymap's bits from keymapFile; Shift with Command, for
// example, gives m_shift | m_super.
uint32_t VirtualKeyboardKeySynth::modsFor(quint64 flags) const
{
    uint32_t m = 0;
    if (flags & KeyFlag::Shift) m |= m_shift;
    if (flags & KeyFlag::Control) m |= m_control;
    if (flags & KeyFlag::Option) m |= m_alt;
    if (flags & KeyFlag::Command) m |= m_super;
    return m;
}

bool VirtualKeyboardKeySynth::post(int macKeyCode, bool down, quint64 flags)
{
    // X11 key codes are evdev codes plus 8, so a result below 8 means no mapping and nothing is
    // sent; X11 38 becomes evdev 30.
    const int x11 = X11KeyMap::x11FromMac(macKeyCode);
    if (x11 < 8)
        return false;
    const uint32_t evdev = uint32_t(x11 - 8);
    // The state is filled in on the client's thread; the caller waits for it, bounded.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    const bool ran = m_client->run([this, macKeyCode, evdev, down, flags, sent] {
        if (!ensureKeyboard())
            return;
        // The chord's modifiers hold for the key alone, as a person presses them; the
        // keyboard's state is ours only, so a key the user still holds does not join in.
        if (down)
            WlrProtocols::modifiers(m_keyboard, modsFor(flags & ~KeyCode::modifierFlag(macKeyCode)), 0, 0, 0);
        WlrProtocols::key(m_keyboard, nowMs(), evdev, down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // After every release the modifiers go back to none, so no chord outlives its key.
        if (!down)
            WlrProtocols::modifiers(m_keyboard, 0, 0, 0, 0);
        *sent = wl_display_flush(m_client->display()) >= 0 || errno == EAGAIN;
    }, kWaitMs);
    // True only when the work finished in time and the flush either succeeded or was only put off
    // by EAGAIN.
    return ran && sent->load();
}
