#pragma once
#include "../EventTap.h"

#include <atomic>

class FakeEventTap : public EventTap {
public:
    bool start(Handler h) override
    {
        ++m_startCalls;
        if (m_failStart)
            return false;
        m_handler = std::move(h);
        m_running = true;
        return true;
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }
    void setSwallowEscape(bool on) override { m_swallowEscape = on; }
    void setSwallowDigits(bool on) override { m_swallowDigits = on; }
    void setDigitModifiers(quint64 flags) override { m_digitModifiers = flags; }
    void setRefusedHandler(RefusedHandler h) override { m_onRefused = std::move(h); }
    void retryRefused() override { ++m_retryCalls; }

    // A whole keystroke; returns whether the key was swallowed, as the real tap would decide.
    bool press(const KeyEvent& e)
    {
        if (!keyDown(e))
            return false;
        keyUp(e.keyCode);
        return true;
    }
    // The key goes down (and stays down); returns whether it was swallowed.
    bool keyDown(const KeyEvent& e)
    {
        const bool digit = (e.keyCode >= 18 && e.keyCode <= 29) && e.keyCode != 24 && e.keyCode != 27;
        const bool taken = m_refused.contains(TapKey{e.keyCode, e.flags & kModifierBits});
        const bool swallow = m_running && !taken && ((e.keyCode == KeyCode::Escape && m_swallowEscape) || (digit && m_swallowDigits));
        if (swallow) {
            m_downCode = e.keyCode;
            if (m_handler)
                m_handler(e);
        }
        return swallow;
    }
    // Released: reported only for the key whose press was swallowed.
    void keyUp(int keyCode)
    {
        if (keyCode != m_downCode)
            return;
        m_downCode = -1;
        if (m_handler)
            m_handler(KeyEvent{KeyEvent::Type::KeyUp, keyCode, 0, false});
    }
    // Another program takes (or gives back) keys; reported as the real tap does.
    void refuse(const QList<TapKey>& keys)
    {
        m_refused = keys;
        if (m_onRefused)
            m_onRefused(keys);
    }

    static constexpr quint64 kModifierBits = KeyFlag::Shift | KeyFlag::Control | KeyFlag::Option | KeyFlag::Command;
    std::atomic<bool> m_swallowEscape{false};
    std::atomic<bool> m_swallowDigits{false};
    std::atomic<bool> m_running{false};
    std::atomic<quint64> m_digitModifiers{0};
    bool m_failStart = false;
    int m_startCalls = 0;
    int m_retryCalls = 0;
    QList<TapKey> m_refused;

private:
    Handler m_handler;
    RefusedHandler m_onRefused;
    int m_downCode = -1;
};
