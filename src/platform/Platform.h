#pragma once
#include "AudioInput.h"
#include "Accessibility.h"
#include "BackendChoice.h"
#include "ActivationSignal.h"
#include "Defaults.h"
#include "EventTap.h"
#include "FolderWatcher.h"
#include "InstanceLock.h"
#include "KeySynth.h"
#include "KeyboardMonitor.h"
#include "MouseSynth.h"
#include "Pasteboard.h"
#include "Paths.h"
#include "Permissions.h"
#include "ScreenCapture.h"
#include "SystemLog.h"
#include "SystemSound.h"
#include "TrayItems.h"
#include "Workspace.h"

#include <functional>
#include <memory>

// One object per capability, chosen once by PlatformLoader. Everything above the seam
// reaches the operating system only through here.
class Platform {
public:
    enum class Kind { Fake, X11, Null, Wayland };
    virtual ~Platform();

    Kind kind() const { return m_kind; }
    // The session found at start-up and the mechanism chosen for each capability in it.
    const SessionInfo& session() const { return m_session; }
    const BackendChoice& backends() const { return m_backends; }
    // Log lines about the session from before the log existed (a compositor that did not
    // answer, an unreachable Xwayland).
    const QStringList& startupNotes() const { return m_notes; }
    Defaults& defaults() { return *m_defaults; }
    Paths& paths() { return *m_paths; }
    Pasteboard& pasteboard() { return *m_pasteboard; }
    KeySynth& keySynth() { return *m_keySynth; }
    MouseSynth& mouseSynth() { return *m_mouseSynth; }
    KeyboardMonitor& keyboardMonitor() { return *m_keyboardMonitor; }
    EventTap& eventTap() { return *m_eventTap; }
    Permissions& permissions() { return *m_permissions; }
    Workspace& workspace() { return *m_workspace; }
    AudioInput& audioInput() { return *m_audioInput; }
    SystemSound& systemSound() { return *m_systemSound; }
    SystemLog& systemLog() { return *m_systemLog; }
    Accessibility& accessibility() { return *m_accessibility; }
    ScreenCapture& screenCapture() { return *m_screenCapture; }
    TrayItems& trayItems() { return *m_trayItems; }
    InstanceLock& instanceLock() { return *m_instanceLock; }
    ActivationSignal& activationSignal() { return *m_activationSignal; }
    // A new folder watcher of its own for the caller; one that never starts when unsupported.
    std::unique_ptr<FolderWatcher> createFolderWatcher() { return m_folderWatchers(); }

    // The process-wide platform; loaded by PlatformLoader on first use.
    static Platform& get();
    // Replaces the process-wide platform (tests, or a loader decision made early).
    static void install(std::unique_ptr<Platform> platform);

protected:
    friend class PlatformLoader;
    explicit Platform(Kind kind) : m_kind(kind) {}
    // Every capability left empty falls back to its unsupported behaviour.
    void fillMissing();

    Kind m_kind;
    SessionInfo m_session;
    BackendChoice m_backends = BackendChoice::x11();
    QStringList m_notes;
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<Paths> m_paths;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<KeySynth> m_keySynth;
    std::unique_ptr<MouseSynth> m_mouseSynth;
    std::unique_ptr<KeyboardMonitor> m_keyboardMonitor;
    std::unique_ptr<EventTap> m_eventTap;
    std::unique_ptr<Permissions> m_permissions;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<AudioInput> m_audioInput;
    std::unique_ptr<SystemSound> m_systemSound;
    std::unique_ptr<SystemLog> m_systemLog;
    std::unique_ptr<Accessibility> m_accessibility;
    std::unique_ptr<ScreenCapture> m_screenCapture;
    std::unique_ptr<TrayItems> m_trayItems;
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::unique_ptr<ActivationSignal> m_activationSignal;
    std::function<std::unique_ptr<FolderWatcher>()> m_folderWatchers;
};
