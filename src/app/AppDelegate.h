#pragma once
#include "core/DelayedWork.h"
#include "engines/VoiceSession.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QSystemTrayIcon;
class QMenu;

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

private:
    // Launch steps whose subsystems arrive later; each is one call so it can be replaced whole.
    void refreshVocabularyCache();
    void buildMenus();
    void setupMonitor();
    void uploadPendingCorrections();
    void checkPolishModel();
    void runSelfTest();
    void stopLocalPolisher();

    bool m_selftest;
    std::unique_ptr<VoiceSession> m_stream;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_statusMenu = nullptr;
    DelayedWork m_iconPulseStop;
    static QPointer<AppDelegate> s_shared;
};
