#include "Platform.h"
#include "PlatformLoader.h"
#include "PlatformNote.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <mutex>

namespace {
std::unique_ptr<Platform> g_platform;
std::mutex g_mutex;
// Notes written while this thread loads the platform: the log they go to asks for the
// platform itself, so they wait until the loader has let go of it.
thread_local bool t_loading = false;
thread_local QStringList t_heldNotes;
} // namespace

Platform::~Platform() = default;

Platform& Platform::get()
{
    Platform* platform = nullptr;
    QStringList held;
    {
        std::lock_guard<std::mutex> l(g_mutex);
        if (!g_platform) {
            t_loading = true;
            g_platform = PlatformLoader::load();
            t_loading = false;
            held.swap(t_heldNotes);
        }
        platform = g_platform.get();
    }
    for (const QString& note : held)
        PlatformNote::write(note);
    return *platform;
}

void Platform::install(std::unique_ptr<Platform> platform)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_platform = std::move(platform);
}

namespace {
std::function<void(const QString&)>& noteSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}
} // namespace

void PlatformNote::setSink(std::function<void(const QString&)> sink)
{
    noteSink() = std::move(sink);
}

void PlatformNote::write(const QString& line)
{
    if (t_loading) {
        t_heldNotes << line;
        return;
    }
    const std::function<void(const QString&)> sink = noteSink();
    if (!sink)
        return;
    // Background threads of the platform may outlive parts of it while it is torn down;
    // the main thread is where the log is safe to reach.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [sink, line] { sink(line); }, Qt::QueuedConnection);
    else
        sink(line);
}

void Platform::fillMissing()
{
    // The interface classes themselves are the "unavailable" implementations.
    if (!m_paths) m_paths = std::make_unique<Paths>();
    if (!m_pasteboard) m_pasteboard = std::make_unique<Pasteboard>();
    if (!m_keySynth) m_keySynth = std::make_unique<KeySynth>();
    if (!m_mouseSynth) m_mouseSynth = std::make_unique<MouseSynth>();
    if (!m_keyboardMonitor) m_keyboardMonitor = std::make_unique<KeyboardMonitor>();
    if (!m_eventTap) m_eventTap = std::make_unique<EventTap>();
    if (!m_permissions) m_permissions = std::make_unique<Permissions>();
    if (!m_workspace) m_workspace = std::make_unique<Workspace>();
    if (!m_audioInput) m_audioInput = std::make_unique<AudioInput>();
    if (!m_systemSound) m_systemSound = std::make_unique<SystemSound>();
    if (!m_systemLog) m_systemLog = std::make_unique<SystemLog>();
    if (!m_accessibility) m_accessibility = std::make_unique<Accessibility>();
    if (!m_screenCapture) m_screenCapture = std::make_unique<ScreenCapture>();
    if (!m_trayItems) m_trayItems = std::make_unique<TrayItems>();
    if (!m_instanceLock) m_instanceLock = std::make_unique<InstanceLock>();
    if (!m_activationSignal) m_activationSignal = std::make_unique<ActivationSignal>();
    if (!m_folderWatchers) m_folderWatchers = [] { return std::make_unique<FolderWatcher>(); };
}
