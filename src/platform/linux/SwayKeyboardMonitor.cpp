/*
 * Turns sway binding events into key events for the app's handler. watchKeys records the wanted
 * codes, startGlobal installs the handler and one listener on the shared SwayIpc, and apply brings
 * the bindings held in m_bound in line with what is wanted, binding or unbinding through the IPC.
 * Each incoming event passes through toEvent, which tracks held keys in m_down and modifier bits
 * in m_flags. stopGlobal clears the handler, after which apply drops every binding while the
 * listener stays registered.
 */
#include "SwayKeyboardMonitor.h"

#include "../PlatformNote.h"
#include "SwayIpc.h"
#include "X11KeyMap.h"

SwayKeyboardMonitor::SwayKeyboardMonitor(std::shared_ptr<SwayIpc> ipc)
    : m_ipc(std::move(ipc))
{
}

SwayKeyboardMonitor::~SwayKeyboardMonitor()
{
    stopGlobal();
}

// A second press of a key already in down returns false, so sway's auto-repeat yields nothing. For
// a modifier the bit is rebuilt from every key still down: with keys A and B both mapping to flag
// F held, releasing A leaves B in down, the OR still holds F, and a FlagsChanged event with F set
// goes out.
bool SwayKeyboardMonitor::toEvent(int keyCode, bool pressed, QList<int>* down, quint64* flags, KeyEvent* out)
{
    const bool wasDown = down->contains(keyCode);
    if (pressed && wasDown)
        return false;
    // A release of a key we never saw go down (bound while it was held) is still one.
    if (pressed)
        down->append(keyCode);
    else
        down->removeAll(keyCode);
    const quint64 flag = KeyCode::modifierFlag(keyCode);
    if (flag) {
        // The flag stays while the other key of the pair is down.
        quint64 still = 0;
        for (int k : std::as_const(*down))
            still |= KeyCode::modifierFlag(k);
        *flags = (*flags & ~flag) | (still & flag);
        out->type = KeyEvent::Type::FlagsChanged;
    } else {
        out->type = pressed ? KeyEvent::Type::KeyDown : KeyEvent::Type::KeyUp;
    }
    out->keyCode = keyCode;
    out->flags = *flags;
    out->isRepeat = false;
    return true;
}

void SwayKeyboardMonitor::watchKeys(const QList<int>& keyCodes)
{
    m_wanted = keyCodes;
    if (m_handler)
        apply();
}

void SwayKeyboardMonitor::apply()
{
    // Loops over a copy because entries are removed from m_bound inside the loop; with no handler
    // every bound code is unbound, not only the unwanted ones.
    for (int code : QList<int>(m_bound))
        if (!m_wanted.contains(code) || !m_handler) {
            m_ipc->unbind(code);
            m_bound.removeAll(code);
        }
    if (!m_handler)
        return;
    for (int code : std::as_const(m_wanted)) {
        if (m_bound.contains(code))
            continue;
        // A code without a keysym is logged and skipped and stays out of m_bound, so each later
        // apply tries it and logs it again.
        const X11KeyMap::Entry* e = X11KeyMap::entryForMac(code);
        if (!e || !e->keysym) {
            PlatformNote::write(QStringLiteral("SWAY 键 %1 没有对应的键名,不能绑定").arg(code));
            continue;
        }
        m_ipc->bind(code, QString::fromLatin1(e->keysym));
        m_bound.append(code);
    }
}

bool SwayKeyboardMonitor::startGlobal(Handler handler)
{
    if (!m_ipc)
        return false;
    m_handler = std::move(handler);
    if (!m_listening) {
        m_listening = true;
        // Added only once per monitor, guarded by m_listening; after stopGlobal the lambda stays
        // and drops events because m_handler is empty. Codes outside m_bound are ignored because
        // every listener sees every code of ours.
        m_ipc->addListener([this](int code, bool pressed) {
            if (!m_handler || !m_bound.contains(code))
                return;
            KeyEvent e;
            if (toEvent(code, pressed, &m_down, &m_flags, &e))
                m_handler(e);
        });
    }
    apply();
    // Bindings are kept and sent once the socket is there; until then the menu says why.
    return true;
}

QString SwayKeyboardMonitor::problem() const
{
    // Empty when not started, when there is no IPC, or while the socket is connected.
    if (!m_handler || !m_ipc || m_ipc->connected())
        return {};
    return QStringLiteral("连不上 sway 的 IPC，热键暂不可用（重连中；可用 TaviMac --toggle）");
}

void SwayKeyboardMonitor::stopGlobal()
{
    m_handler = nullptr;
    // Held keys and flags are reset so a later start does not report keys as still down.
    m_down.clear();
    m_flags = 0;
    if (m_ipc)
        apply();
}
