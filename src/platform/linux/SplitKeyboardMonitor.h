#pragma once
#include "../KeyboardMonitor.h"

#include <memory>

// Global keys from one mechanism and the keys of our own windows from another: in a
// Wayland session our windows are still X11 windows under Xwayland, while the rest of
// the desktop is reached some other way.
class SplitKeyboardMonitor : public KeyboardMonitor {
public:
    SplitKeyboardMonitor(std::unique_ptr<KeyboardMonitor> global, std::unique_ptr<KeyboardMonitor> local)
        : m_global(std::move(global)), m_local(std::move(local)) {}
    bool startGlobal(Handler h) override { return m_global->startGlobal(std::move(h)); }
    void stopGlobal() override { m_global->stopGlobal(); }
    bool startLocal(Handler h) override { return m_local->startLocal(std::move(h)); }
    void stopLocal() override { m_local->stopLocal(); }
    void watchKeys(const QList<int>& keyCodes) override { m_global->watchKeys(keyCodes); }
    const KeyboardMonitor& global() const { return *m_global; }
    int keyCodeOf(quint32 nativeScanCode, int qtKey) const override { return m_local->keyCodeOf(nativeScanCode, qtKey); }

private:
    std::unique_ptr<KeyboardMonitor> m_global;
    std::unique_ptr<KeyboardMonitor> m_local;
};
