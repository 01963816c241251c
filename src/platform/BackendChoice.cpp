/*
 * Maps the session type, desktop and offered compositor interfaces to one backend for each role
 * (key monitor, key synthesis, clipboard, overlay, Esc swallowing) plus hints that explain what is
 * missing. X11 sessions get the full X11 set with no hints; with no session only the toggle hint
 * is set. On Wayland each role is chosen in turn and hints are appended in that order. name() and
 * summary() turn the choice into one line of text.
 */
#include "BackendChoice.h"

namespace {
const QString kToggleHint = QStringLiteral("热键不可用时：在桌面设置里给命令「TaviMac --toggle」绑定一个快捷键，按一下开始、再按一下出字");
const QString kNoSynthHint = QStringLiteral("无法模拟按键：识别出的文字会留在剪贴板，按 Ctrl+V 粘贴");
const QString kKdeEavesdropHint = QStringLiteral(
    "KDE：热键要在「系统设置 → 旧版 X11 应用程序支持」里选「仅修饰键」(kwinrc [Xwayland] XwaylandEavesdrops=Modifiers)");
const QString kGnomeEvdevHint = QStringLiteral(
    "GNOME：看不到全局热键；可把用户加入 input 组并在设置里打开「读取键盘设备」(tavi_evdev_keyboard)，或用「TaviMac --toggle」");
const QString kEvdevGroupHint = QStringLiteral("读取键盘设备已打开，但 /dev/input 读不了：把用户加入 input 组后重新登录");
const QString kSwayNoIpcHint = QStringLiteral("sway：连不上 sway 的 IPC (SWAYSOCK)，热键用不了");
const QString kNoVirtualKeyboardHint = QStringLiteral("合成器没有提供虚拟键盘 (zwp_virtual_keyboard_manager_v1)");
const QString kKdeFakeInputHint = QStringLiteral(
    "KDE：打字需要 KWin 的 fake_input，由音豆的桌面文件 (X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input) 授权");
const QString kMutterHint = QStringLiteral("GNOME：打字要经过远程桌面接口，第一次会请你允许");
const QString kClipboardX11OnlyHint = QStringLiteral("剪贴板只能经 X11 转给原生 Wayland 程序；合成器没有提供 data-control");
const QString kEscHint = QStringLiteral("此桌面上 Esc 不能被音豆单独拦下，取消时也会传给当前窗口");
} // namespace

// Every role has its X11 backend; hints stay empty.
BackendChoice BackendChoice::x11()
{
    BackendChoice c;
    c.monitor = Monitor::XInput2;
    c.synth = Synth::XTest;
    c.clipboard = Clipboard::X11;
    c.overlay = Overlay::Xcb;
    c.swallow = Swallow::X11Grab;
    return c;
}

BackendChoice BackendChoice::choose(const SessionInfo& s, const SessionOffers& o)
{
    if (s.type == SessionInfo::Type::X11)
        return x11();
    BackendChoice c;
    // Every backend keeps its default; only the toggle hint is given.
    if (s.type == SessionInfo::Type::None) {
        c.hints << kToggleHint;
        return c;
    }
    // Qt stays on Xwayland: the overlay keeps its place and never takes the focus.
    c.overlay = s.hasX11() ? Overlay::Xcb : Overlay::None;

    switch (s.desktop) {
    case SessionInfo::Desktop::Sway:
        // Monitoring and Esc swallowing both come from sway IPC; without it neither is set.
        if (o.swayIpc) {
            c.monitor = Monitor::SwayIpc;
            c.swallow = Swallow::SwayBindings;
        } else {
            c.hints << kSwayNoIpcHint;
        }
        break;
    case SessionInfo::Desktop::Kde:
        // Xwayland sees the keys of Wayland windows only with the eavesdrop setting.
        if (o.kdeEavesdrop && s.hasX11())
            c.monitor = Monitor::XInput2;
        else
            c.hints << kKdeEavesdropHint;
        break;
    case SessionInfo::Desktop::Gnome:
        // The hint says which part is missing: opted in but unreadable gives the group hint, not
        // opted in gives the GNOME hint.
        if (o.evdevOptIn && o.evdevReadable)
            c.monitor = Monitor::Evdev;
        else
            c.hints << (o.evdevOptIn ? kEvdevGroupHint : kGnomeEvdevHint);
        break;
    case SessionInfo::Desktop::Other:
        // An unknown wlroots compositor: nothing generic watches global keys.
        break;
    }
    // Any desktop left without a monitor gets the toggle hint, so sway without IPC gets two hints.
    if (c.monitor == Monitor::None)
        c.hints << kToggleHint;

    // Preference order: KWin fake_input (KDE only), the virtual keyboard, then mutter's remote
    // desktop (GNOME only).
    if (s.desktop == SessionInfo::Desktop::Kde && o.offers(WaylandInterface::KdeFakeInput))
        c.synth = Synth::KdeFakeInput;
    else if (o.offers(WaylandInterface::VirtualKeyboard))
        c.synth = Synth::VirtualKeyboard;
    else if (s.desktop == SessionInfo::Desktop::Gnome && o.mutterRemoteDesktop)
        c.synth = Synth::MutterRemoteDesktop;
    if (c.synth == Synth::KdeFakeInput)
        c.hints << kKdeFakeInputHint;
    if (c.synth == Synth::MutterRemoteDesktop)
        c.hints << kMutterHint;
    // With no synthesis KDE is told about fake_input and desktops other than GNOME about the
    // virtual keyboard; all get the clipboard hint.
    if (c.synth == Synth::None) {
        if (s.desktop == SessionInfo::Desktop::Kde)
            c.hints << kKdeFakeInputHint;
        else if (s.desktop != SessionInfo::Desktop::Gnome)
            c.hints << kNoVirtualKeyboardHint;
        c.hints << kNoSynthHint;
    }

    // data-control is preferred over X11; with neither, the clipboard keeps its default.
    if (o.offers(WaylandInterface::DataControl))
        c.clipboard = Clipboard::DataControl;
    else if (s.hasX11())
        c.clipboard = Clipboard::X11;
    // mutter hands an X11 clipboard on to Wayland windows; the others do not.
    if (c.clipboard == Clipboard::X11 && s.desktop != SessionInfo::Desktop::Gnome)
        c.hints << kClipboardX11OnlyHint;

    // On Wayland only the sway branch sets swallowing, so every other Wayland desktop gets the Esc
    // hint.
    if (c.swallow == Swallow::None)
        c.hints << kEscHint;
    return c;
}

QString BackendChoice::name(Monitor m)
{
    switch (m) {
    case Monitor::XInput2: return QStringLiteral("XInput2");
    case Monitor::SwayIpc: return QStringLiteral("sway IPC 绑定");
    case Monitor::Evdev: return QStringLiteral("键盘设备 (evdev)");
    case Monitor::None: return QStringLiteral("无（用 TaviMac --toggle）");
    }
    // Reached only for a value outside the enum.
    return {};
}

QString BackendChoice::name(Synth s)
{
    switch (s) {
    case Synth::XTest: return QStringLiteral("XTest");
    case Synth::VirtualKeyboard: return QStringLiteral("虚拟键盘");
    case Synth::KdeFakeInput: return QStringLiteral("KWin fake_input");
    case Synth::MutterRemoteDesktop: return QStringLiteral("GNOME 远程桌面");
    case Synth::None: return QStringLiteral("无（留在剪贴板）");
    }
    return {};
}

QString BackendChoice::name(Clipboard c)
{
    switch (c) {
    case Clipboard::X11: return QStringLiteral("X11");
    case Clipboard::DataControl: return QStringLiteral("data-control");
    case Clipboard::None: return QStringLiteral("无");
    }
    return {};
}

QString BackendChoice::summary() const
{
    // Overlay and swallowing are not part of the summary.
    return QStringLiteral("热键：%1；打字：%2；剪贴板：%3").arg(name(monitor), name(synth), name(clipboard));
}
