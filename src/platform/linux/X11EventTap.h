#pragma once
#include "X11WakePipe.h"
#include "../EventTap.h"

#include <atomic>
#include <mutex>
#include <thread>

typedef struct _XDisplay Display;

// Swallows keys with passive grabs on the root window (XGrabKey), taken and released on
// the "TaviEscTap" thread as the caller asks. Another client holding the same grab makes
// start fail, or stops a running tap; the caller retries start.
class X11EventTap : public EventTap {
public:
    X11EventTap() = default;
    ~X11EventTap() override;
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    void setSwallowEscape(bool on) override;
    void setSwallowDigits(bool on) override;

    // What the grabs held right now do (they follow the setters shortly after).
    bool escapeGrabbed() const { return m_escApplied; }
    bool digitsGrabbed() const { return m_digitsApplied; }

private:
    void run(Handler handler);
    void wake();
    void join();

    Display* m_display = nullptr;
    X11WakePipe m_wake;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_wantEsc{false};
    std::atomic<bool> m_wantDigits{false};
    std::atomic<bool> m_escApplied{false};
    std::atomic<bool> m_digitsApplied{false};
    std::mutex m_startMutex;
};
