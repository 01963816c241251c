#pragma once
#include "../KeyboardMonitor.h"

// Tests feed events with emitGlobal/emitLocal as if the user pressed keys.
class FakeKeyboardMonitor : public KeyboardMonitor {
public:
    // The handler is stored even when m_globalAvailable is false, so emitGlobal() still reaches
    // it; only the return value reports the failure.
    bool startGlobal(Handler h) override { m_global = std::move(h); return m_globalAvailable; }
    void stopGlobal() override { m_global = nullptr; }
    bool startLocal(Handler h) override { m_local = std::move(h); return true; }
    void stopLocal() override { m_local = nullptr; }
    void emitGlobal(const KeyEvent& e) { if (m_global) m_global(e); }
    void emitLocal(const KeyEvent& e) { if (m_local) m_local(e); }
    bool m_globalAvailable = true;

private:
    Handler m_global;
    Handler m_local;
};
