// The twelve steps of the wizard and what each permission means on this desktop.
#include "OnboardingWindow.h"

#include "AlertDialog.h"
#include "LoginWindow.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

namespace {
// Each step's run and done lambdas reach the permissions object through this helper, so they look
// it up through Platform::get() at the moment they run rather than holding a reference.
Permissions& perms()
{
    return Platform::get().permissions();
}

// The text for the input-monitoring and accessibility steps outside a Wayland session;
// permissionDesc returns it unchanged in that case.
const QString kPermissionDesc = QStringLiteral("在 X11 桌面上这一项**一般自动就是开的**。\n没打勾的话，**点下面的「去开启」**，\n看看系统设置。");
WStep makeStep(const QString& emoji, const QString& title, const QString& desc, WStep::Kind kind)
{
    WStep s;
    s.emoji = emoji;
    s.title = title;
    s.desc = desc;
    s.kind = kind;
    return s;
}

// In a Wayland session the two steps say what serves them here and what to do otherwise.
QString permissionDesc(bool keys)
{
    // keys picks the hotkey step (true, names the monitor backend) or the typing step (false,
    // names the synth and clipboard backends). Fallback advice is appended only when that backend
    // is None; for example, keys=true with Monitor::None adds the instruction to bind a desktop
    // shortcut to the toggle command.
    const Platform& p = Platform::get();
    if (!p.session().isWayland())
        return kPermissionDesc;
    const BackendChoice& b = p.backends();
    QString s = QStringLiteral("当前是 %1 桌面。\n").arg(p.session().describe());
    if (keys) {
        s += QStringLiteral("全局热键经由「%1」。").arg(BackendChoice::name(b.monitor));
        if (b.monitor == BackendChoice::Monitor::None)
            s += QStringLiteral("\n**给命令「TaviMac --toggle」绑定一个桌面快捷键**，按一下开始、再按一下出字。");
    } else {
        s += QStringLiteral("打字经由「%1」，剪贴板经由「%2」。").arg(BackendChoice::name(b.synth), BackendChoice::name(b.clipboard));
        if (b.synth == BackendChoice::Synth::None)
            s += QStringLiteral("\n识别出的文字会**留在剪贴板，按 Ctrl+V 粘贴**。");
    }
    return s;
}

const QString kLearnLater = QStringLiteral("**会了再学，不会就点「跳过」。**\n\n");
} // namespace

void OnboardingWindow::buildSteps()
{
    // Read once here, so every practice text keeps the hotkey name and hint the host had when the
    // steps were built.
    const QString k = m_host.hotKeyName;
    const QString h = m_host.hotKeyHint;
    // Step lambdas can run after the wizard is gone, for example when a login window finishes
    // later, so they capture a QPointer and check it. recheck posts tick() to the main thread
    // through onMain and does nothing if the wizard has gone by then.
    QPointer<OnboardingWindow> self(this);
    auto recheck = [self] { onMain([self] { if (self) self->tick(); }); };

    // The first step is a practice step completed by menuOpened; it has no description, and
    // pointToIcon marks it as the step that points at the tray icon.
    WStep find = makeStep(QStringLiteral("👆"), QStringLiteral("① 先找到「音豆」"), {}, WStep::Kind::trial);
    find.event = TrialEvent::menuOpened;
    find.pointToIcon = true;

    WStep login = makeStep(QStringLiteral("🔑"), QStringLiteral("② 登录"), QStringLiteral("**点下面的「去登录」**，\n用手机号登录一下。"), WStep::Kind::action);
    login.btn = QStringLiteral("去登录");
    login.todo = QStringLiteral("👉 先点「去登录」，登录好了这里会自动打勾");
    // onLogin is copied out while self is still alive, so the login completion can still call it
    // if the wizard closes first. recheck then lets the step update at once instead of waiting for
    // the next poll.
    login.run = [self, recheck] {
        std::function<void()> onLogin = self ? self->m_host.onLogin : std::function<void()>{};
        LoginWindow::show([onLogin, recheck] {
            if (onLogin)
                onLogin();
            recheck();
        });
    };
    // Login counts as done once the defaults store holds a non-empty token string; the 0.5 s poll
    // re-evaluates it.
    login.done = [] { return !Platform::get().defaults().string(QStringLiteral("token")).isEmpty(); };

    // Linux asks nobody for the microphone: it is there when the sound server has a source.
    WStep mic = makeStep(QStringLiteral("🎤"), QStringLiteral("③ 允许麦克风"),
              QStringLiteral("**点下面的「开启麦克风」**，\n在打开的声音设置里确认**有一个能用的麦克风**。"), WStep::Kind::action);
    mic.btn = QStringLiteral("开启麦克风");
    mic.run = [self, recheck] {
        // A request is made only while the status is undetermined; the settings page is opened in
        // every case, and openSettings falls back to an explanation dialog if it cannot open one.
        if (perms().micStatus() == Permissions::Mic::NotDetermined)
            perms().requestMic([recheck](bool) { recheck(); });
        openSettings(Permissions::Area::Microphone, self);
    };
    // Only Authorized completes the step; any other status keeps it open.
    mic.done = [] { return perms().micStatus() == Permissions::Mic::Authorized; };

    WStep im = makeStep(QStringLiteral("⌨️"), QStringLiteral("④ 允许输入监控"), permissionDesc(true), WStep::Kind::action);
    im.btn = QStringLiteral("去开启输入监控");
    im.run = [self] {
        perms().requestInputMonitoring();
        openSettings(Permissions::Area::InputMonitoring, self);
    };
    im.done = [] { return perms().inputMonitoring(); };

    WStep acc = makeStep(QStringLiteral("📋"), QStringLiteral("⑤ 允许辅助功能"), permissionDesc(false), WStep::Kind::action);
    acc.btn = QStringLiteral("去开启辅助功能");
    acc.run = [self] {
        // run passes true and done passes false; the result of the false call is what decides
        // whether the step is complete.
        perms().accessibilityTrusted(true);
        openSettings(Permissions::Area::Accessibility, self);
    };
    acc.done = [] { return perms().accessibilityTrusted(false); };

    // Nothing sounds when a recording starts; the recording bar is what the user sees.
    WStep press = makeStep(QStringLiteral("🎙"), QStringLiteral("⑥ 按一下这个键"),
                QStringLiteral("**按一下键盘上的【") + k + QStringLiteral("】。**\n") + h + QStringLiteral("。\n\n屏幕下方出现录音条就对了。"),
                WStep::Kind::trial);
    // Practice steps carry only the event that completes them, which onTrialEvent compares against
    // what the controller reports.
    press.event = TrialEvent::recordingStarted;

    WStep speak = makeStep(QStringLiteral("🗣"), QStringLiteral("⑦ 说一句话"),
                QStringLiteral("**对着电脑随便说一句话。**\n\n说完，**再按一下【") + k + QStringLiteral("】**。\n屏幕下方就会出现字。"),
                WStep::Kind::trial);
    speak.event = TrialEvent::resultReady;

    WStep fill = makeStep(QStringLiteral("👆"), QStringLiteral("⑧ 把字填进去"),
               QStringLiteral("**先用鼠标点一下下面的白框，**\n再**按一下【") + k + QStringLiteral("】**。\n\n字就填进去了！这就是最常用的用法。"),
               WStep::Kind::trial);
    fill.event = TrialEvent::filled;
    // The fill and send steps show the demo line edit, giving the user a field to dictate into.
    fill.showDemoField = true;

    WStep send = makeStep(QStringLiteral("🚀"), QStringLiteral("⑨ 进阶：连按两下 = 直接发送"),
               kLearnLater + QStringLiteral("说一句出字后，**连着快按两下【") + k + QStringLiteral("】**，\n会自动发出去（聊天最省事）。"),
               WStep::Kind::trial);
    send.event = TrialEvent::sent;
    send.showDemoField = true;
    // Only send, hold and esc are skippable, and each of their texts begins with kLearnLater.
    send.skippable = true;

    WStep hold = makeStep(QStringLiteral("✊"), QStringLiteral("⑩ 进阶：按住 = 重新说"),
               kLearnLater + QStringLiteral("说一句出字后，**按住【") + k + QStringLiteral("】不放**约半秒，\n就能丢掉重说。"),
               WStep::Kind::trial);
    hold.event = TrialEvent::reRecorded;
    hold.skippable = true;

    WStep esc = makeStep(QStringLiteral("⎋"), QStringLiteral("⑪ 进阶：Esc = 取消"),
              kLearnLater + QStringLiteral("按热键开始录音后，按一下**【Esc】键**，\n就取消了，什么都不输入。"), WStep::Kind::trial);
    esc.event = TrialEvent::canceled;
    esc.skippable = true;

    // The last step and the only info step; it sets no event, run or done.
    WStep done = makeStep(QStringLiteral("🎉"), QStringLiteral("学会了！"),
               QStringLiteral("记住三步：**说话 → 停 → 填入**。\n\n想再练一次、或者换个热键，\n点托盘里的**「🎤 音豆」**图标打开菜单。"),
               WStep::Kind::info);

    // This order defines the step indices used by idx(), the progress label and the startAt passed
    // to present; inserting or moving a step shifts every such index.
    m_steps = {find, login, mic, im, acc, press, speak, fill, send, hold, esc, done};
}

QString OnboardingWindow::settingsExplanation(Permissions::Area area)
{
    const Platform& p = Platform::get();
    // In a Wayland session every area except the microphone gets the backend summary, each backend
    // hint and the generic toggle-command advice; otherwise the switch gives a per-area text, and
    // the final return covers only values outside the enum.
    if (p.session().isWayland() && area != Permissions::Area::Microphone) {
        QString s = QStringLiteral("当前是 %1 桌面：%2。").arg(p.session().describe(), p.backends().summary());
        for (const QString& hint : p.backends().hints)
            s += QStringLiteral("\n\n") + hint;
        return s + QStringLiteral("\n\n通用办法：在桌面设置里给命令「TaviMac --toggle」绑定快捷键，按一下开始、再按一下出字。");
    }
    switch (area) {
    case Permissions::Area::Microphone:
        return QStringLiteral("没有找到可以打开的声音设置。\n\n在 Linux 上，只要声音服务（PulseAudio 或 PipeWire）里有一个输入设备，"
                              "音豆就能用麦克风，不需要单独授权。请插好麦克风，或在系统的声音设置里选好输入设备"
                              "（也可以安装 pavucontrol 查看）。");
    case Permissions::Area::InputMonitoring:
        return QStringLiteral("没有找到可以打开的系统设置。\n\n在 Linux 上，「输入监控」指音豆能读到全局按键"
                              "（X11 的 XInput2 扩展），不需要单独授权。显示未开启时，多半是当前桌面不是 X11 会话"
                              "（例如 Wayland），请在登录界面选择 X11（Xorg）会话后再试。");
    case Permissions::Area::Accessibility:
        return QStringLiteral("没有找到可以打开的系统设置。\n\n在 Linux 上，「辅助功能」指音豆能模拟按键把字填进别的程序"
                              "（X11 的 XTest 扩展），不需要单独授权。显示未开启时，多半是当前桌面不是 X11 会话"
                              "（例如 Wayland），或 X 服务器没有 XTest 扩展。");
    }
    return {};
}

void OnboardingWindow::openSettings(Permissions::Area area, QWidget* parent)
{
    // The dialog appears only when the platform reports that it opened nothing; the log records
    // the area as its integer value.
    if (perms().openSettings(area))
        return;
    Log::i(QStringLiteral("APP 没有找到可打开的系统设置 area=%1").arg(int(area)));
    AlertDialog::open(parent, QStringLiteral("没有找到系统设置"), settingsExplanation(area));
}

// Per-event delays before a practice step offers help: 11 s for the first key press, and 28 s for
// steps that first need text on screen. Any value not listed falls through to 16.
int OnboardingWindow::hintSeconds(TrialEvent e)
{
    switch (e) {
    case TrialEvent::menuOpened: return 14;
    case TrialEvent::recordingStarted: return 11;
    case TrialEvent::resultReady: return 16;
    case TrialEvent::filled: return 28;
    case TrialEvent::sent: return 28;
    case TrialEvent::reRecorded: return 28;
    case TrialEvent::canceled: return 16;
    }
    return 16;
}
