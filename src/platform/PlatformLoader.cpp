#include "PlatformLoader.h"

#include "common/FileDefaults.h"
#include "fake/FakePlatform.h"
#include "linux/AtspiAccessibility.h"
#include "linux/DBusActivationSignal.h"
#include "linux/FlockInstanceLock.h"
#include "linux/InotifyFolderWatcher.h"
#include "linux/LinuxPermissions.h"
#include "linux/LinuxTrayItems.h"
#include "linux/PulseAudioInput.h"
#include "linux/PulseSystemSound.h"
#include "linux/SyslogSystemLog.h"
#include "linux/X11Display.h"
#include "linux/X11EventTap.h"
#include "linux/X11KeyboardMonitor.h"
#include "linux/X11Pasteboard.h"
#include "linux/X11ScreenCapture.h"
#include "linux/X11Workspace.h"
#include "linux/XTestKeySynth.h"
#include "linux/XTestMouseSynth.h"

// The pieces that work on any Linux session, with or without a display.
void PlatformLoader::addSessionServices(Platform& p)
{
    p.m_paths = std::make_unique<Paths>();
    p.m_defaults = std::make_unique<FileDefaults>(p.m_paths->configDir() + "/defaults.json");
    p.m_systemLog = std::make_unique<SyslogSystemLog>();
    p.m_instanceLock = std::make_unique<FlockInstanceLock>();
    p.m_activationSignal = std::make_unique<DBusActivationSignal>();
    p.m_folderWatchers = [] { return std::make_unique<InotifyFolderWatcher>(); };
}

std::unique_ptr<Platform> PlatformLoader::load()
{
    if (qEnvironmentVariable("TAVI_PLATFORM") == QLatin1String("fake"))
        return std::make_unique<FakePlatform>();
    if (X11Display::available())
        return createX11();
    return createNull();
}

std::unique_ptr<Platform> PlatformLoader::createNull()
{
    std::unique_ptr<Platform> p(new Platform(Platform::Kind::Null));
    addSessionServices(*p);
    // Sound and the microphone need no display.
    p->m_audioInput = std::make_unique<PulseAudioInput>();
    p->m_permissions = std::make_unique<LinuxPermissions>();
    p->m_systemSound = std::make_unique<PulseSystemSound>();
    p->m_accessibility = std::make_unique<AtspiAccessibility>();
    p->m_trayItems = std::make_unique<LinuxTrayItems>();
    p->fillMissing();
    return p;
}

std::unique_ptr<Platform> PlatformLoader::createX11()
{
    std::unique_ptr<Platform> p(new Platform(Platform::Kind::X11));
    addSessionServices(*p);
    p->m_workspace = std::make_unique<X11Workspace>();
    p->m_keyboardMonitor = std::make_unique<X11KeyboardMonitor>();
    p->m_eventTap = std::make_unique<X11EventTap>();
    p->m_audioInput = std::make_unique<PulseAudioInput>();
    p->m_permissions = std::make_unique<LinuxPermissions>();
    p->m_systemSound = std::make_unique<PulseSystemSound>();
    p->m_pasteboard = std::make_unique<X11Pasteboard>();
    p->m_keySynth = std::make_unique<XTestKeySynth>();
    p->m_accessibility = std::make_unique<AtspiAccessibility>();
    p->m_screenCapture = std::make_unique<X11ScreenCapture>();
    p->m_mouseSynth = std::make_unique<XTestMouseSynth>();
    p->m_trayItems = std::make_unique<LinuxTrayItems>();
    p->fillMissing();
    return p;
}
