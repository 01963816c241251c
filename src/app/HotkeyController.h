#pragma once
#include "core/DelayedWork.h"
#include "platform/KeyEvent.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>

class QTimer;

// What keys mean to the dictation core: the dictation hotkey, Esc, the quick-reply
// arming key and its digits. It talks to the rest of the controller through Host, so it
// can be driven with fake monitors alone.
class HotkeyController : public QObject {
public:
    struct Host {
        // The dictation state as its small integer: 0 idle, 1 recording, 2 processing, 3 reviewing.
        std::function<int()> state;
        std::function<void()> startRecording;
        std::function<void(bool autoEnded)> stopAndProcess;
        std::function<void()> reviewGestureDown;
        std::function<void()> hotkeyUp;
        std::function<void()> onEscape;
        // The phrase list on screen while the arming key is held; nothing happens when unset.
        std::function<void(const QStringList&)> showHud;
        std::function<void()> hideHud;
        // Both block their (background) caller.
        std::function<QStringList()> fetchPhrases;
        std::function<void(const QString&)> typePhrase;
    };
    static constexpr double kHudDelaySecs = 0.25;
    static constexpr int kEscTapRetryMs = 3000;

    explicit HotkeyController(Host host, QObject* parent = nullptr);
    ~HotkeyController() override;
    Host& host() { return m_host; }

    // Settings, read at each use so a new hotkey counts at once.
    static int hotKey();
    static bool hotIsModifier();
    static int qrHotKey();
    static bool qrIsModifier();

    void setupMonitor();
    void onEvent(const KeyEvent& event);
    void setupEscTap();
    // Brings the tap's grabs in line with the dictation state and the arming.
    void escTapSync();
    void qrArm();
    void qrDisarm();
    bool qrFireFromTap(int keycode);
    void qrRefreshPhrases();

    bool qrArmed() const { return m_qrArmed; }
    QStringList qrPhrases() const { return m_qrPhrases; }
    void setQrPhrases(const QStringList& phrases) { m_qrPhrases = phrases; }
    bool escTapRetrying() const { return m_escTapRetry != nullptr; }

private:
    void dispatchHotkeyDown();
    void onTapKey(const KeyEvent& event);
    int state() const { return m_host.state ? m_host.state() : 0; }

    Host m_host;
    std::atomic<bool> m_qrArmed{false};
    QStringList m_qrPhrases;
    DelayedWork m_qrHudTimer;
    QTimer* m_escTapRetry = nullptr;
    bool m_escTapWanted = false;
    bool m_swallowingEsc = false;
    bool m_swallowingDigits = false;
    QMetaObject::Connection m_idleHook;
};
