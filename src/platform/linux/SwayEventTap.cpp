/*
 * Forwards Esc presses and releases from sway's IPC as key events, and has sway swallow Esc only
 * while the tap is running and swallowing is turned on. start() installs one listener on the
 * shared SwayIpc, and the flags decide which events reach the handler.
 */
#include "SwayEventTap.h"

#include "SwayIpc.h"

SwayEventTap::SwayEventTap(std::shared_ptr<SwayIpc> ipc)
    : m_ipc(std::move(ipc))
{
}

SwayEventTap::~SwayEventTap()
{
    stop();
}

bool SwayEventTap::start(Handler handler)
{
    if (!m_ipc)
        return false;
    m_handler = std::move(handler);
    m_running = true;
    if (!m_listening) {
        m_listening = true;
        // Added only once per tap, guarded by m_listening. stop() leaves it in place, and the flag
        // checks below make it ignore events while stopped or unbound.
        m_ipc->addListener([this](int code, bool pressed) {
            if (!m_running || !m_escBound || code != KeyCode::Escape || !m_handler)
                return;
            // Sway repeats a held key's press, so press, press, release yields just KeyDown then
            // KeyUp.
            if (pressed == m_escDown)
                return;
            m_escDown = pressed;
            KeyEvent e;
            e.type = pressed ? KeyEvent::Type::KeyDown : KeyEvent::Type::KeyUp;
            e.keyCode = code;
            m_handler(e);
        });
    }
    return true;
}

void SwayEventTap::stop()
{
    // Unbinding first makes sway stop withholding Esc from the focused window once the tap stops.
    setSwallowEscape(false);
    m_running = false;
    m_handler = nullptr;
}

bool SwayEventTap::isRunning() const
{
    return m_running;
}

void SwayEventTap::setSwallowEscape(bool on)
{
    // Binding needs a running tap, and asking for the current state again sends nothing to sway.
    if (!m_ipc || on == m_escBound || (on && !m_running))
        return;
    m_escBound = on;
    if (on)
        m_ipc->bind(KeyCode::Escape, QStringLiteral("Escape"));
    else
        m_ipc->unbind(KeyCode::Escape);
}
