#pragma once
#include "core/DelayedWork.h"
#include "platform/EventTap.h"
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
    // Keys another program holds are tried again after 3 s, 6 s, 12 s ... at most 5 min apart.
    static constexpr int kEscTapKeyRetryFirstMs = 3000;
    static constexpr int kEscTapKeyRetryMaxMs = 300000;
    static int escTapKeyRetryDelayMs(int attempt);
    // A fired digit types once it is released; a release that never comes drops it.
    static constexpr double kQrReleaseWaitSecs = 10.0;

    explicit HotkeyController(Host host, QObject* parent = nullptr);
    ~HotkeyController() override;
    Host& host() { return m_host; }

    // Settings, read at each use so a new hotkey counts at once.
    static int hotKey();
    static bool hotIsModifier();
    static int qrHotKey();
    static bool qrIsModifier();

    void setupMonitor();
    // Tells the monitor which keys to watch (the hotkey), after a change of hotkey too.
    void watchKeys();
    void onEvent(const KeyEvent& event);
    void setupEscTap();
    // Brings the tap's grabs in line with the dictation state and the arming.
    void escTapSync();
    void qrArm();
    void qrDisarm();
    bool qrFireFromTap(int keycode);
    void qrRefreshPhrases();
    // Another account: its predecessor's phrases go at once, and a fetch still under way
    // for that account is not kept.
    void qrForgetPhrases();

    bool qrArmed() const { return m_qrArmed; }
    QStringList qrPhrases() const { return m_qrPhrases; }
    void setQrPhrases(const QStringList& phrases) { m_qrPhrases = phrases; }
    bool escTapRetrying() const { return m_escTapRetry != nullptr; }
    // The wait before the taken keys are tried again; 0 when none are taken.
    int escTapKeyRetryMs() const;
    // Keys other programs hold, by name ("Super+1").
    static QString tapKeyName(const TapKey& key);

private:
    void dispatchHotkeyDown();
    void onTapKey(const KeyEvent& event);
    void onTapRefused(const QList<TapKey>& keys);
    void escTapKeyRetryFired();
    void qrTypePending();
    void qrDropPending();
    // The modifiers the digits come with: the arming key's, none for an ordinary key.
    static quint64 qrDigitModifiers();
    int state() const { return m_host.state ? m_host.state() : 0; }

    Host m_host;
    std::atomic<bool> m_qrArmed{false};
    QStringList m_qrPhrases;
    int m_qrPhrasesEpoch = 0;
    DelayedWork m_qrHudTimer;
    QTimer* m_escTapRetry = nullptr;
    QTimer* m_escTapKeyRetry = nullptr;
    int m_escTapKeyRetryAttempt = 0;
    QList<TapKey> m_tapRefused;
    QList<TapKey> m_tapRefusedLogged;
    // A fired phrase waiting for its digit's release.
    int m_qrPendingKey = -1;
    QString m_qrPendingPhrase;
    DelayedWork m_qrPendingExpiry;
    bool m_escTapWanted = false;
    bool m_swallowingEsc = false;
    bool m_swallowingDigits = false;
    QMetaObject::Connection m_idleHook;
};
