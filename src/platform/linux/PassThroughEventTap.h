#pragma once
#include "../EventTap.h"

// A tap on a desktop that lets no program keep a key from the focused window: it runs,
// and swallows nothing. The menu and the overlay say that Esc reaches the window too.
class PassThroughEventTap : public EventTap {
public:
    bool start(Handler) override { m_running = true; return true; }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    bool m_running = false;
};
