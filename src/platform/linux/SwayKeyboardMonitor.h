#pragma once
#include "../KeyboardMonitor.h"

#include <QList>

#include <memory>

class SwayIpc;

// Global keys on sway: sway tells no one about keys, but runs bindings and reports them
// over its IPC. The keys the app watches are bound to "nop" commands of ours, on press
// and on release; sway repeats the press while the key is held, and the repeats are
// dropped here.
class SwayKeyboardMonitor : public KeyboardMonitor {
public:
    explicit SwayKeyboardMonitor(std::shared_ptr<SwayIpc> ipc);
    ~SwayKeyboardMonitor() override;
    bool startGlobal(Handler handler) override;
    void stopGlobal() override;
    void watchKeys(const QList<int>& keyCodes) override;
    // Why bindings do not arrive right now (the socket is gone); empty when they do.
    QString problem() const;

    // The event a binding makes, given what is already down; false for a repeat.
    static bool toEvent(int keyCode, bool pressed, QList<int>* down, quint64* flags, KeyEvent* out);

private:
    void apply();

    std::shared_ptr<SwayIpc> m_ipc;
    Handler m_handler;
    QList<int> m_wanted;
    QList<int> m_bound;
    QList<int> m_down;
    quint64 m_flags = 0;
    bool m_listening = false;
};
