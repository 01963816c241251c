/*
 * Builds a Platform whose every capability is an in-memory fake and hands those fakes back under
 * their concrete types. The constructor fills each base-class member, and the getters rely on that
 * when they cast the member back. Folder watchers are made on demand by a factory that records
 * each one through a QPointer, so folderWatchers() can list them without returning destroyed ones.
 * installed() and installFresh() put such a platform into the global Platform slot and return a
 * reference that is valid while it stays installed.
 */
#include "FakePlatform.h"

#include "FakeAccessibility.h"
#include "FakeActivationSignal.h"
#include "FakeAudioInput.h"
#include "FakeEventTap.h"
#include "FakeFolderWatcher.h"
#include "FakeInstanceLock.h"
#include "FakeKeySynth.h"
#include "FakeKeyboardMonitor.h"
#include "FakeMouseSynth.h"
#include "FakePasteboard.h"
#include "FakePermissions.h"
#include "FakeScreenCapture.h"
#include "FakeSystemLog.h"
#include "FakeSystemSound.h"
#include "FakeTrayItems.h"
#include "FakeWorkspace.h"
#include "MemoryDefaults.h"

FakePlatform::FakePlatform()
    : Platform(Kind::Fake)
{
    m_defaults = std::make_unique<MemoryDefaults>();
    m_paths = std::make_unique<Paths>();
    m_pasteboard = std::make_unique<FakePasteboard>();
    m_keySynth = std::make_unique<FakeKeySynth>();
    m_mouseSynth = std::make_unique<FakeMouseSynth>();
    m_keyboardMonitor = std::make_unique<FakeKeyboardMonitor>();
    m_eventTap = std::make_unique<FakeEventTap>();
    m_permissions = std::make_unique<FakePermissions>();
    m_workspace = std::make_unique<FakeWorkspace>();
    m_audioInput = std::make_unique<FakeAudioInput>();
    m_systemSound = std::make_unique<FakeSystemSound>();
    m_systemLog = std::make_unique<FakeSystemLog>();
    m_accessibility = std::make_unique<FakeAccessibility>();
    m_screenCapture = std::make_unique<FakeScreenCapture>();
    m_instanceLock = std::make_unique<FakeInstanceLock>();
    m_activationSignal = std::make_unique<FakeActivationSignal>();
    m_trayItems = std::make_unique<FakeTrayItems>();
    // Each call makes a new watcher and remembers it; ownership goes to the caller, and the list
    // keeps only a guarded pointer.
    m_folderWatchers = [this] {
        auto w = std::make_unique<FakeFolderWatcher>();
        m_madeWatchers.append(w.get());
        return w;
    };
}

QList<FakeFolderWatcher*> FakePlatform::folderWatchers() const
{
    QList<FakeFolderWatcher*> out;
    // A QPointer turns null once its watcher is destroyed, so destroyed watchers are skipped while
    // the order of creation is kept.
    for (const auto& w : m_madeWatchers)
        if (w)
            out.append(w.data());
    return out;
}

FakePlatform& FakePlatform::installed()
{
    // The installed platform is reused only when it really is a FakePlatform; any other kind is
    // replaced by a fresh one.
    if (auto* p = dynamic_cast<FakePlatform*>(&Platform::get()))
        return *p;
    return installFresh();
}

FakePlatform& FakePlatform::installFresh()
{
    auto p = std::make_unique<FakePlatform>();
    // The reference is taken before the move because p is empty afterwards; the object itself
    // lives on, owned by Platform.
    FakePlatform& ref = *p;
    Platform::install(std::move(p));
    return ref;
}

// Each static_cast is sound only because the constructor stored exactly this fake type in that
// member.
#define FAKE_GETTER(Type, name, member) \
    Type& FakePlatform::name() { return static_cast<Type&>(*member); }
FAKE_GETTER(FakePasteboard, pasteboard, m_pasteboard)
FAKE_GETTER(FakeKeySynth, keySynth, m_keySynth)
FAKE_GETTER(FakeMouseSynth, mouseSynth, m_mouseSynth)
FAKE_GETTER(FakeKeyboardMonitor, keyboardMonitor, m_keyboardMonitor)
FAKE_GETTER(FakeEventTap, eventTap, m_eventTap)
FAKE_GETTER(FakePermissions, permissions, m_permissions)
FAKE_GETTER(FakeWorkspace, workspace, m_workspace)
FAKE_GETTER(FakeAudioInput, audioInput, m_audioInput)
FAKE_GETTER(FakeSystemSound, systemSound, m_systemSound)
FAKE_GETTER(FakeSystemLog, systemLog, m_systemLog)
FAKE_GETTER(FakeAccessibility, accessibility, m_accessibility)
FAKE_GETTER(FakeScreenCapture, screenCapture, m_screenCapture)
FAKE_GETTER(FakeInstanceLock, instanceLock, m_instanceLock)
FAKE_GETTER(FakeActivationSignal, activationSignal, m_activationSignal)
FAKE_GETTER(FakeTrayItems, trayItems, m_trayItems)
#undef FAKE_GETTER
