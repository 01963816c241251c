#pragma once
#include "../EventTap.h"

#include <memory>

class SwayIpc;

// Esc swallowed on sway by a binding that exists only while the app is busy: sway then
// keeps the key from the focused window and tells us. The digit row is not bound: its
// usual bindings (workspaces) would be lost with ours.
class SwayEventTap : public EventTap {
public:
    explicit SwayEventTap(std::shared_ptr<SwayIpc> ipc);
    ~SwayEventTap() override;
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override;
    void setSwallowEscape(bool on) override;

private:
    std::shared_ptr<SwayIpc> m_ipc;
    Handler m_handler;
    bool m_running = false;
    bool m_escBound = false;
    bool m_escDown = false; // sway repeats a held key's press
    bool m_listening = false;
};
