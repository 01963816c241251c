/*
 * Runs the application's lifecycle. On launch it logs the desktop session and resources, then,
 * unless self-testing, registers the shared instance, builds the menus, asks for permissions,
 * starts the hotkey monitor, chooses between onboarding, an immediate toggle or showing the app,
 * listens for activation and control commands, and starts background model work. Deferred
 * callbacks capture QPointer handles, so they do nothing once the delegate is gone. The voice
 * session is built lazily on first use. Shutdown stops the on-device transcriber, polisher,
 * downloader and fetcher; relaunch syncs the settings, starts a detached copy and quits.
 */
#include "AppDelegate.h"

#include "AppMain.h"
#include "OnboardingGate.h"

#include "core/AacModule.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "core/Recorder.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "engines/LocalModelFetcher.h"
#include "engines/OnDeviceModelDownloader.h"
#include "engines/OnDevicePolisher.h"
#include "engines/OnDeviceSession.h"
#include "engines/OnDeviceTranscriber.h"
#include "engines/SherpaVoiceDetector.h"
#include "engines/StreamSession.h"
#include "engines/VoiceSessionChoice.h"
#include "ui/AlertDialog.h"
#include "ui/OverlayController.h"
#include "ui/StatusItem.h"
#include "userdata/Feedback.h"
#include "platform/Platform.h"
#include "platform/common/FileDefaults.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <algorithm>

// As a QPointer, shared() yields null before launch sets it, after destruction, and for the whole
// of a self-test run.
QPointer<AppDelegate> AppDelegate::s_shared;

namespace {
// Each Kind enumerator has its own name; "?" is returned only for values outside them.
const char* kindName(Platform::Kind k)
{
    switch (k) {
    case Platform::Kind::X11: return "x11";
    case Platform::Kind::Fake: return "fake";
    case Platform::Kind::Null: return "none";
    case Platform::Kind::Wayland: return "wayland";
    }
    return "?";
}
} // namespace

// Which desktop this is and what serves each capability in it; a session that changed
// since the last run (X11 to Wayland) is said too, since hotkeys may now behave otherwise.
void AppDelegate::logSession()
{
    Platform& platform = Platform::get();
    // On the fake platform nothing is logged and the stored last session is left untouched.
    if (platform.kind() == Platform::Kind::Fake)
        return;
    for (const QString& note : platform.startupNotes())
        Log::i(note);
    const QString session = platform.session().describe();
    Log::i(QStringLiteral("APP 会话 %1;%2").arg(session, platform.backends().summary()));
    for (const QString& hint : platform.backends().hints)
        Log::i(QStringLiteral("DIAG ") + hint);
    Defaults& defaults = platform.defaults();
    const QString last = defaults.string(QStringLiteral("tavi_last_session"));
    // A first run, with no stored session, logs no change but still stores the current one. Going
    // from "x11" to "wayland" both logs and stores.
    if (!last.isEmpty() && last != session)
        Log::i(QStringLiteral("APP 会话类型变了:上次 %1,这次 %2").arg(last, session));
    // The setting is written only when the session differs, so an unchanged session leaves the
    // settings alone.
    if (last != session)
        defaults.setValue(QStringLiteral("tavi_last_session"), session);
}

AppDelegate::AppDelegate(bool selftest, QObject* parent)
    : QObject(parent)
    , m_selftest(selftest)
    , m_overlay(std::make_unique<OverlayController>())
    , m_recorder(std::make_unique<Recorder>())
{
    m_batch.transcribe = [](const QByteArray& audio) { return Backend::transcribe(audio); };
    m_batch.polish = [](const QString& text) { return Backend::polish(text); };
    // Model download is started through this member; maybeDownloadModel calls it rather than the
    // downloader directly.
    m_startModelDownload = [](const QString& token, std::function<void(double)> progress, std::function<void(bool)> done) {
        OnDeviceModelDownloader::shared().startIfNeeded(token, std::move(progress), std::move(done));
    };
}

AppDelegate::~AppDelegate()
{
    // data() is null once the callout is already gone, and deleting null does nothing.
    delete m_launchCallout.data();
}

AppDelegate* AppDelegate::shared()
{
    return s_shared.data();
}

bool AppDelegate::boolDefaultTrue(const QString& key)
{
    return Platform::get().defaults().boolOr(key, true);
}

qint64 AppDelegate::intSetting(const QString& key, qint64 fallback)
{
    return Platform::get().defaults().intOr(key, fallback);
}

// Built once and cached. m_streamBuiltLocal records whether local mode was active when it was
// built. make receives two factories: the first builds a StreamSession, the second an
// OnDeviceSession.
VoiceSession& AppDelegate::stream()
{
    if (!m_stream) {
        m_streamBuiltLocal = LocalMode::active();
        m_stream = VoiceSessionChoice::make([] { return std::make_unique<StreamSession>(); }, [] {
            auto session = std::make_unique<OnDeviceSession>([](const VoiceActivityDetector::Config& config, QString* error) {
                return SherpaVoiceDetector::create(OnDeviceTranscriber::vadPath(), config, error);
            });
            // The local polisher is wired as three hooks: whether one is installed, polishing text
            // with the terms, and starting its server.
            session->setLocalPolisher({[] { return OnDevicePolisher::installed(); },
                                       [](const QString& text, const QStringList& terms, std::function<void(std::optional<QString>)> done) {
                                           OnDevicePolisher::shared().polish(text, terms, std::move(done));
                                       },
                                       [] { OnDevicePolisher::shared().ensureServer(); }});
            // A lambda, so local mode is checked each time polish runs, not only when the session
            // is built.
            session->setServicePolishAllowed([] { return !LocalMode::active(); });
            return session;
        });
    }
    return *m_stream;
}

void AppDelegate::applicationDidFinishLaunching()
{
    Platform& platform = Platform::get();
    // Logged only when the settings are file-backed and reported a problem while loading.
    if (auto* fileDefaults = dynamic_cast<FileDefaults*>(&platform.defaults()); fileDefaults && !fileDefaults->loadProblem().isEmpty())
        Log::i(QStringLiteral("DIAG ") + fileDefaults->loadProblem());
    // An installed copy reads its icons and sounds from beside its binary; say where.
    const QString resources = platform.paths().resourcesDir();
    if (QFileInfo::exists(resources + QStringLiteral("/icons/tavi.svg")))
        Log::i(QStringLiteral("APP 资源目录 ") + resources);
    else
        Log::i(QStringLiteral("DIAG 资源目录里没有图标,界面会缺图: ") + resources);

    // A self-test returns before the shared instance, menus, monitor or control service are set
    // up.
    if (m_selftest) {
        runSelfTest();
        return;
    }
    Log::i(QStringLiteral("APP 启动 pid=%1 platform=%2").arg(QCoreApplication::applicationPid()).arg(kindName(platform.kind())));
    logSession();

    Backend::refreshVocabCacheAsync();
    s_shared = this;
    installAccountHooks();
    setupEditMenu();
    rebuildMenuNow();
    QPointer<AppDelegate> weak(this);
    // Through the weak handle, an Escape that arrives after the delegate is gone does nothing.
    m_overlay->onCancel = [weak] { if (weak) weak->onEscape(); };

    Permissions& perms = platform.permissions();
    QPointer<AppDelegate> self(this);
    // Asks only while the microphone decision is pending. The answer rebuilds the menu on the main
    // thread, skipped if the delegate is gone.
    if (perms.micStatus() == Permissions::Mic::NotDetermined)
        perms.requestMic([self](bool granted) {
            Log::i(QStringLiteral("REC 麦克风授权=%1").arg(granted ? "是" : "否"));
            onMain([self] { if (self) self->setupMenu(); });
        });
    perms.accessibilityTrusted(true);
    perms.requestInputMonitoring();

    setupMonitor();

    // Onboarding takes precedence over --toggle: a pending step is shown after 0.6 s and the
    // toggle is dropped for this launch. Otherwise a toggle records at once, and a plain start
    // brings the app forward after 0.3 s.
    if (const std::optional<int> step = OnboardingGate::launchStep(platform.defaults())) {
        if (m_recordWhenReady)
            Log::i(QStringLiteral("CTL 由 --toggle 启动,先走新手引导,这次不录音"));
        onMainAfter(0.6, [self, at = *step] { if (self) self->presentOnboarding(at); });
    } else if (m_recordWhenReady) {
        // Started from a shortcut to dictate into the focused window: no window of ours
        // comes up to take the focus from it.
        Log::i(QStringLiteral("CTL 由 --toggle 启动,开始录音"));
        controlToggle();
    } else {
        onMainAfter(0.3, [self] { if (self) self->surfaceAppToUser(); });
    }

    // A failure to listen is only logged; the launch continues without activation requests.
    if (!platform.activationSignal().listen([self] { if (self) self->onActivateRequest(); }))
        Log::i(QStringLiteral("DIAG 无法监听激活通知(D-Bus 会话总线不可用)"));
    // After the toggle above: a command that raced this start comes after it.
    startControlService();

    // Recording to a file needs the encoder module; streaming never does.
    if (!boolDefaultTrue(QStringLiteral("useStreaming")))
        onBackground([] { AacModule::preload(); });
    maybeDownloadModel();
    Feedback::uploadPending();
    checkPolishModel();
}

void AppDelegate::applicationWillTerminate()
{
    OnDeviceTranscriber::shared().cleanup();
    stopLocalPolisher();
    OnDeviceModelDownloader::shared().shutdown();
    LocalModelFetcher::shared().cancel();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        surfaceAppToUser();
    return true;
}

void AppDelegate::onActivateRequest()
{
    Log::i(QStringLiteral("APP 收到激活请求,回到前台"));
    QPointer<AppDelegate> self(this);
    onMain([self] { if (self) self->surfaceAppToUser(); });
}

void AppDelegate::maybeDownloadModel()
{
    Defaults& defaults = Platform::get().defaults();
    // Downloads only when useOnDevice isn't explicitly false, no model is present and a token is
    // stored.
    if (defaults.isFalse(QStringLiteral("useOnDevice")))
        return;
    if (OnDeviceTranscriber::modelAvailable())
        return;
    const QString token = defaults.string(QStringLiteral("token"));
    if (token.isEmpty())
        return;
    QPointer<AppDelegate> self(this);
    // Progress comes as often as the network delivers; the tool tip changes once a percent.
    auto shownPercent = std::make_shared<int>(-1);
    m_startModelDownload(token, [self, shownPercent](double fraction) {
        // The fraction becomes a whole percent clamped to 0–100: 0.4567 gives 45, and 1.2 gives
        // 100. Repeats of the shown percent are skipped.
        const int percent = std::clamp(int(fraction * 100), 0, 100);
        if (!self || !self->m_statusItem || percent == *shownPercent)
            return;
        *shownPercent = percent;
        self->m_statusItem->setToolTip(QStringLiteral("音豆 · 语音模型下载中 %1%").arg(percent));
    }, [self](bool success) {
        if (success)
            Log::i(QStringLiteral("端上模型已就绪,下次启动启用端上转写"));
        // On failure the tool tip returns to the plain name.
        if (self && self->m_statusItem)
            self->m_statusItem->setToolTip(success ? QStringLiteral("音豆 · 端上语音模型已就绪(重启启用)") : QStringLiteral("音豆"));
    });
}

void AppDelegate::relaunchApp()
{
    // The new copy reads the settings as it starts: what this one stored must be on disk.
    Platform::get().defaults().sync();
    const QString binary = QCoreApplication::applicationFilePath();
    // Started directly, never through a shell; it waits for this copy to let go of the lock.
    if (!QProcess::startDetached(binary, {QString::fromLatin1(AppMain::kWaitForLockArg)})) {
        Log::i(QStringLiteral("APP 重启失败: 无法启动 ") + binary);
        AlertDialog::open(nullptr, QStringLiteral("没能重启「音豆」"),
                          QStringLiteral("请从菜单里选「退出」，再重新打开音豆。"));
        return;
    }
    Log::i(QStringLiteral("APP 重启: 新进程已启动,本进程退出"));
    QCoreApplication::quit();
}
