#pragma once
#include "X11WakePipe.h"
#include "../EventTap.h"

#include <atomic>
#include <mutex>
#include <thread>

typedef struct _XDisplay Display;

// Swallows keys with passive grabs on the root window (XGrabKey), taken and released on
// the "TaviEscTap" thread as the caller asks. Each key and modifier group is grabbed on
// its own: one another client holds is reported and left alone, the rest still work.
// start and stop belong to one thread (the main one); neither holds a lock while it
// waits for the tap's thread, which closes its own connection.
class X11EventTap : public EventTap {
public:
    X11EventTap();
    ~X11EventTap() override;
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return m_running; }
    void setSwallowEscape(bool on) override;
    void setSwallowDigits(bool on) override;
    void setDigitModifiers(quint64 flags) override;
    void setRefusedHandler(RefusedHandler handler) override;
    void retryRefused() override;

    // What the grabs held right now do (they follow the setters shortly after).
    bool escapeGrabbed() const { return m_escApplied; }
    bool digitsGrabbed() const { return m_digitsApplied; }
    // The keys another client held at the last attempt.
    QList<TapKey> refusedKeys() const;

private:
    void run(Display* d, Handler handler);
    void collect();

    X11WakePipe m_wake;
    std::thread m_thread;
    RefusedHandler m_onRefused;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_wantEsc{false};
    std::atomic<bool> m_wantDigits{false};
    std::atomic<unsigned int> m_digitMask;
    std::atomic<bool> m_retry{false};
    std::atomic<bool> m_escApplied{false};
    std::atomic<bool> m_digitsApplied{false};
    mutable std::mutex m_refusedMutex; // guards m_refused only; never held across X calls
    QList<TapKey> m_refused;
};
