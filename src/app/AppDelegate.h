#pragma once
#include "HotkeyController.h"
#include "core/DelayedWork.h"
#include "engines/VoiceSession.h"
#include "platform/Permissions.h"
#include "ui/CalloutWindow.h"
#include "ui/TrialEvent.h"

#include <QAction>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>


class ControlService;
class QMenu;
class QTimer;
class ModelDownloadWindow;
class StatusItem;
class OverlayController;
class Recorder;

// The one application controller: launch order, settings, and (as they arrive) the
// dictation state machine, gestures, hotkeys and status menu.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(bool selftest, QObject* parent = nullptr);
    ~AppDelegate() override;

    static AppDelegate* shared();

    bool selftest() const { return m_selftest; }
    // The voice session, chosen on first use and kept for the life of the process.
    VoiceSession& stream();

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    void onActivateRequest();
    void surfaceAppToUser();
    void presentOnboarding(int startAt);
    void maybeDownloadModel();
    void relaunchApp();

    // Settings the dictation core reads.
    static bool boolDefaultTrue(const QString& key);
    static qint64 intSetting(const QString& key, qint64 fallback);

    // Dictation state machine.
    enum class State { idle, recording, processing, reviewing };
    static QString stateName(State s);
    State state() const { return m_state; }
    int gen() const { return *m_gen; }
    QString pendingText() const { return m_pendingText; }
    void startRecording();
    void stopAndProcess(bool autoEnded);
    void finishCapture(int myGen);
    void startStreamSession();
    void startPrime(const QString& hint);
    void startRecCap();
    void startSttProgress(double audioSecs, int myGen);
    void handleStreamFinal(int gen, const QString& fin, const QString& pol, bool reverted);
    void handleStreamFail(int gen);
    void onEscape();
    void autoHide(double seconds);

    // Confirmation gestures and delivery.
    void reviewGestureDown();
    void hotkeyUp();
    void cancelGestures();
    void confirmType(bool send);
    void reRecord();
    static QString stripTail(const QString& s);

    // Receiver of practice events while the onboarding wizard listens.
    std::function<void(TrialEvent)> onTrial;

    // The service calls of the batch pipeline; replaceable so tests can script them.
    // Both block the calling background thread and may throw AuthError or another error.
    struct BatchService {
        std::function<QString(const QByteArray&)> transcribe;
        std::function<QString(const QString&)> polish;
    };
    void setBatchService(BatchService service) { m_batch = std::move(service); }
    // Starts the on-device model download; replaceable so tests can script it.
    using ModelDownloadStarter = std::function<void(const QString& token, std::function<void(double)> progress,
                                                    std::function<void(bool)> done)>;
    void setModelDownloadStarter(ModelDownloadStarter starter) { m_startModelDownload = std::move(starter); }
    // Replaces the voice session (tests, or an engine chosen elsewhere).
    void setStream(std::unique_ptr<VoiceSession> session)
    {
        m_stream = std::move(session);
        m_streamBuiltLocal.reset();
    }
    OverlayController& overlay() { return *m_overlay; }
    Recorder& recorder() { return *m_recorder; }
    QStringList selfTestResults() const { return m_stResults; }

    // Timings, in seconds.
    static constexpr double recCapSecs = 60;
    static constexpr double recWarnSecs = 50;
    static constexpr double recPrimeSecs = 0.35;
    static constexpr double recTailSecs = 0.5;
    static constexpr double holdThreshold = 0.45;
    static constexpr double doubleTapWindow = 0.32;

private:
    // Launch steps whose subsystems arrive later; each is one call so it can be replaced whole.
    void setupMonitor();
    void checkPolishModel();
    void runSelfTest();
    void stopLocalPolisher();

    // Dictation helpers.
    void setState(State next);
    void showMessage(const QString& prefix, const QString& text, const QString& hint, bool glow);
    void showResultMessage(const QString& text);
    void failTo(const QString& text, double hideAfter);
    void enterReviewing(const QString& result);
    void stopTimer(QTimer*& timer);
    void trial(TrialEvent e);
    // Runs a step on the main thread only while dictation myGen is still the current one.
    std::function<void(std::function<void(AppDelegate&)>)> onMainIfCurrent(int myGen);
    void runBatchPipeline(int myGen, QByteArray audio);
    void runStreamFallback(int myGen, QByteArray wav);
    QJsonObject correctionRecord(const QString& outcome, const QString& finalText, bool edited) const;
    float batchLevel() const;

    // Self-test.
    void stCheck(const QString& name, bool ok);
    void stStepDouble();
    void stStepHold();
    void stFinish();
    void stAfter(double seconds, std::function<void()> block);

    bool m_selftest;
    std::unique_ptr<VoiceSession> m_stream;
    // Whether stream() built the session in local mode; empty for one set from outside.
    std::optional<bool> m_streamBuiltLocal;
    std::unique_ptr<OverlayController> m_overlay;
    std::unique_ptr<Recorder> m_recorder;
    BatchService m_batch;
    ModelDownloadStarter m_startModelDownload;

    State m_state = State::idle;
    // Shared with background work, which may outlive this object.
    std::shared_ptr<std::atomic<int>> m_gen = std::make_shared<std::atomic<int>>(0);
    bool m_streamingMode = true;
    QString m_pendingText;
    QString m_lastDraftText;
    std::optional<QDateTime> m_recStart;
    double m_lastRecSecs = 0;
    QString m_fbRaw;
    QString m_fbPol;
    bool m_fbReverted = false;
    int m_fbRerec = 0;
    QString m_fbDiscarded;
    QTimer* m_recCapTimer = nullptr;
    QTimer* m_sttProgTimer = nullptr;
    DelayedWork m_primeWork;
    DelayedWork m_tailWork;
    DelayedWork m_hideWork;

    bool m_reviewArmed = false;
    bool m_holdFired = false;
    QTimer* m_holdTimer = nullptr;
    QTimer* m_singleTapTimer = nullptr;

    QStringList m_stResults;
    QString m_stLastConfirm;
    StatusItem* m_statusItem = nullptr;
    QTimer* m_iconPulse = nullptr;
    DelayedWork m_iconPulseStop;
    QPointer<CalloutWindow> m_launchCallout;
    DelayedWork m_calloutHide;
    DelayedWork m_calloutRetry;
    bool m_calloutSkipNoted = false;
    bool m_menuRebuildQueued = false;
    bool m_escNoteShown = false;
    static QPointer<AppDelegate> s_shared;

    // Hotkeys and the event tap
public:
    void onEvent(const KeyEvent& event);
    void setupEscTap();
    void qrArm();
    void qrDisarm();
    bool qrFireFromTap(int keycode);
    static std::optional<int> qrDigitSlot(int keycode);
    void qrRefreshPhrases();
    int hotKey() const;
    int qrHotKey() const;
    QString hotKeyName() const;
    QString hotKeyHint() const;
    static QString keyName(int code, bool isModifier);
    void setHotkey();
    // Menu action: the quick-reply editor, whose saves refresh the phrases of the digit keys.
    void openQuickReply();
    // The key logic itself; its Host hooks (quick-reply HUD...) are set through here.
    HotkeyController& hotkeys();
private:
    std::unique_ptr<HotkeyController> m_hotkeys;
    // End of hotkeys and the event tap

    // Account: signing in and out, and what follows from a change of account
public:
    void showLogin();
    void offerLocalMode();
    void leaveLocalMode();
    void setLocalMode(bool on);
    // After signing in: offers once to upload what local mode kept here.
    void offerLocalListsUpload();
    // Local mode's models: the tray entries, a download with its progress, and its cancel.
    void addLocalModelItems(QMenu* menu);
    void getLocalModel(bool polish);
    void cancelLocalModel();
    QPointer<ModelDownloadWindow> m_modelWindow; // the running model download's window
    void doLogout();
    // After every sign-in, sign-out or switch: caches, phrases, history and menu follow.
    void accountChanged();
private:
    void installAccountHooks();
    void addAccountItems(QMenu* menu);
    // End of account

    // The status icon, its menu and the callout pointing at it
public:
    // Rebuilds the menu from the event loop (coalesced); safe from the menu's own actions.
    void setupMenu();
    void menuWillOpen();
    void showHome();
    void showOnboarding();
    void openAcc();
    void openIM();
    void openMic();
    void showProjectDirector();
    void showDevPanel();
    void setupEditMenu();
    void startIconAttention();
    void stopIconAttention();
    void applyIconTitle(bool highlight);
    void showMenuBarCallout(const QString& text, double seconds);
    void hideMenuBarCallout();
    std::optional<QRect> statusIconScreenRect() const;
    // Menu action: writes or removes the login autostart entry.
    void toggleAutostart();
    StatusItem* statusItem() const { return m_statusItem; }
    CalloutWindow* launchCallout() const { return m_launchCallout; }
    bool iconPulsing() const { return m_iconPulse != nullptr; }
private:
    void rebuildMenuNow();
    void logSession();
    void updateMonitorProblem();
    QPointer<QAction> m_monitorProblemAction;
    QPointer<QAction> m_autostartAction;
    // Why the last change of the autostart entry failed, shown in the menu until one works.
    QString m_autostartProblem;
    void openSettingsPane(Permissions::Area area);
    void placeCallout(const QString& text, double seconds, int triesLeft);
    static constexpr int kCalloutPlaceTries = 8;
    static constexpr double kCalloutPlaceRetrySecs = 0.25;
    // End of the status icon

    // Commands from the command line, over the session bus
public:
    // Set before launch: the copy was started by `--toggle` and records once ready.
    void setRecordWhenReady(bool on) { m_recordWhenReady = on; }
    void controlToggle();
    void controlSend();
    QJsonObject statusObject() const;
private:
    void startControlService();
    ControlService* m_control = nullptr;
    bool m_recordWhenReady = false;
    // End of commands
};
