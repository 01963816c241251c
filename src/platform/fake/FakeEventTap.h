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
    // Returns whether the key was swallowed, as the real tap would decide.
    bool press(const KeyEvent& e)
    {
        const bool digit = (e.keyCode >= 18 && e.keyCode <= 29) && e.keyCode != 24 && e.keyCode != 27;
        const bool swallow = m_running && ((e.keyCode == KeyCode::Escape && m_swallowEscape) || (digit && m_swallowDigits));
        if (swallow && m_handler)
            m_handler(e);
        return swallow;
    }
    std::atomic<bool> m_swallowEscape{false};
    std::atomic<bool> m_swallowDigits{false};
    std::atomic<bool> m_running{false};
    bool m_failStart = false;
    int m_startCalls = 0;

private:
    Handler m_handler;
};
