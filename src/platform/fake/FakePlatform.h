#pragma once
#include "../Platform.h"

#include <QList>
#include <QPointer>

class FakePasteboard;
class FakeKeySynth;
class FakeMouseSynth;
class FakeKeyboardMonitor;
class FakeEventTap;
class FakePermissions;
class FakeWorkspace;
class FakeAudioInput;
class FakeSystemSound;
class FakeSystemLog;
class FakeAccessibility;
class FakeScreenCapture;
class FakeInstanceLock;
class FakeActivationSignal;
class FakeTrayItems;
class FakeFolderWatcher;

// Every capability recorded in memory; tests reach the fakes through the typed getters.
class FakePlatform : public Platform {
public:
    FakePlatform();
    // The installed platform as a FakePlatform; installs a fresh one when another kind is in place.
    static FakePlatform& installed();
    // Installs a fresh FakePlatform and returns it.
    static FakePlatform& installFresh();

    FakePasteboard& pasteboard();
    FakeKeySynth& keySynth();
    FakeMouseSynth& mouseSynth();
    FakeKeyboardMonitor& keyboardMonitor();
    FakeEventTap& eventTap();
    FakePermissions& permissions();
    FakeWorkspace& workspace();
    FakeAudioInput& audioInput();
    FakeSystemSound& systemSound();
    FakeSystemLog& systemLog();
    FakeAccessibility& accessibility();
    FakeScreenCapture& screenCapture();
    FakeInstanceLock& instanceLock();
    FakeActivationSignal& activationSignal();
    FakeTrayItems& trayItems();
    // Every folder watcher made so far that still exists, oldest first.
    QList<FakeFolderWatcher*> folderWatchers() const;

    // Pretends to run in this session with these mechanisms (an X11 session by default).
    void setSession(const SessionInfo& session, const BackendChoice& backends)
    {
        m_session = session;
        m_backends = backends;
    }

private:
    QList<QPointer<FakeFolderWatcher>> m_madeWatchers;
};
