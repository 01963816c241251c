// The status icon's menu: every window of the app, the hotkeys, the permissions and the
// short instructions. It is a snapshot, rebuilt whenever what it shows changes.
#include "AppDelegate.h"

#include "AutostartEntry.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "director/DevPanelWindow.h"
#include "director/ProjectDirectorWindow.h"
#include "platform/MonitorHealth.h"
#include "platform/Platform.h"
#include "ui/HomeWindow.h"
#include "ui/OnboardingWindow.h"
#include "ui/StatusItem.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>

namespace {
// A menu reads "&" as a shortcut marker; titles are shown as they are.
QString menuText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

void addInfo(QMenu* menu, const QString& text)
{
    menu->addAction(menuText(text))->setEnabled(false);
}

// What this desktop lets us do, what serves it, and what the user can do about the rest.
void addSessionItems(QMenu* menu)
{
    const Platform& platform = Platform::get();
    menu->addSeparator();
    addInfo(menu, QStringLiteral("桌面：") + platform.session().describe());
    addInfo(menu, platform.backends().summary());
    for (const QString& hint : platform.backends().hints)
        addInfo(menu, QStringLiteral("⚠️ ") + hint);
    addInfo(menu, QStringLiteral("通用办法：在桌面设置里给命令「TaviMac --toggle」绑定快捷键，按一下开始、再按一下出字"));
}

QString grantText(bool granted)
{
    return granted ? QStringLiteral("已授权") : QStringLiteral("未授权 ⚠️");
}

QString micText(Permissions::Mic mic)
{
    switch (mic) {
    case Permissions::Mic::NotDetermined: return QStringLiteral("未决定");
    case Permissions::Mic::Denied: return QStringLiteral("被拒绝");
    case Permissions::Mic::Authorized: return QStringLiteral("已授权");
    }
    return QStringLiteral("未知");
}
} // namespace

void AppDelegate::setupMenu()
{
    // Rebuilt from the event loop: a rebuild asked for by one of the menu's own actions
    // must not take the menu away under it, and several asks make one rebuild.
    if (m_menuRebuildQueued)
        return;
    m_menuRebuildQueued = true;
    QPointer<AppDelegate> self(this);
    onMain([self] {
        if (!self)
            return;
        self->m_menuRebuildQueued = false;
        self->rebuildMenuNow();
    });
}

void AppDelegate::rebuildMenuNow()
{
    if (!m_statusItem) {
        m_statusItem = new StatusItem(Platform::get().paths().resourcesDir() + "/icons/tavi.svg", this);
        connect(m_statusItem, &StatusItem::menuWillOpen, this, &AppDelegate::menuWillOpen);
        if (!m_statusItem->trayAvailable())
            Log::i(QStringLiteral("DIAG 没有系统托盘,状态图标不可见"));
    }
    Permissions& perms = Platform::get().permissions();
    auto* menu = new QMenu();
    menu->setAccessibleName(QStringLiteral("音豆"));

    menu->addAction(QStringLiteral("🏠 打开主页（统计 / 历史）…"), this, &AppDelegate::showHome);
    addAccountItems(menu);
    menu->addSeparator();

    menu->addAction(QStringLiteral("💬 常用语（管理 / 设数字热键）…"), this, &AppDelegate::openQuickReply);
    addInfo(menu, QStringLiteral("　　用法：按住「%1」再按 1-9/0 → 对应常用语直接打进输入框")
                      .arg(keyName(qrHotKey(), HotkeyController::qrIsModifier())));
    menu->addSeparator();

    addInfo(menu, QStringLiteral("当前热键：") + hotKeyName());
    menu->addAction(QStringLiteral("设置热键…"), this, &AppDelegate::setHotkey);
    addInfo(menu, QStringLiteral("用法：①点热键说话 ②再点停止→出字 ③单击填入/双击直接发送/按住重说"));
    addInfo(menu, QStringLiteral("　　取消：按 Esc，或直接点一下浮层"));
    menu->addAction(QStringLiteral("🧭 新手引导（权限/试用）…"), this, &AppDelegate::showOnboarding);
    menu->addSeparator();

    const bool acc = perms.accessibilityTrusted(false);
    const bool im = perms.inputMonitoring();
    // Filled in each time the menu opens: a connection may drop while the app runs.
    m_monitorProblemAction = menu->addAction(QString());
    m_monitorProblemAction->setEnabled(false);
    updateMonitorProblem();
    if (!Platform::get().backends().hints.isEmpty())
        addInfo(menu, QStringLiteral("⚠️ 此桌面上有功能受限，详见「权限设置」"));
    QMenu* permsMenu = menu->addMenu(QStringLiteral("🔐 权限设置") + (acc && im ? QStringLiteral("（都已开）") : QStringLiteral("（有未开 ⚠️）"))
                                     + QStringLiteral("…"));
    addInfo(permsMenu, QStringLiteral("热键/打字不工作时才需要开这些"));
    permsMenu->addSeparator();
    permsMenu->addAction(QStringLiteral("辅助功能（%1）…").arg(grantText(acc)), this, &AppDelegate::openAcc);
    permsMenu->addAction(QStringLiteral("输入监控（%1）…").arg(grantText(im)), this, &AppDelegate::openIM);
    permsMenu->addAction(QStringLiteral("麦克风（%1）…").arg(micText(perms.micStatus())), this, &AppDelegate::openMic);
    addSessionItems(permsMenu);
    menu->addSeparator();

    menu->addAction(menuText(QStringLiteral("🛠 AI 帮我做项目…")), this, &AppDelegate::showProjectDirector);
    if (Platform::get().defaults().boolOr(QStringLiteral("tavi_dev_mode"), false))
        menu->addAction(menuText(QStringLiteral("🔧 AI 编程·自动迭代(开发者)…")), this, &AppDelegate::showDevPanel);
    menu->addSeparator();

    m_autostartAction = menu->addAction(QStringLiteral("开机自动启动"), this, &AppDelegate::toggleAutostart);
    m_autostartAction->setCheckable(true);
    m_autostartAction->setChecked(AutostartEntry::isEnabled());
    if (!m_autostartProblem.isEmpty())
        addInfo(menu, QStringLiteral("　　没能改开机自动启动：") + m_autostartProblem);

    QAction* quit = menu->addAction(QStringLiteral("退出"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_statusItem->setMenu(menu);
}

void AppDelegate::updateMonitorProblem()
{
    if (!m_monitorProblemAction)
        return;
    const QString problem = MonitorHealth::problem(Platform::get().keyboardMonitor());
    m_monitorProblemAction->setText(menuText(QStringLiteral("⚠️ ") + problem));
    m_monitorProblemAction->setVisible(!problem.isEmpty());
}

void AppDelegate::menuWillOpen()
{
    updateMonitorProblem();
    // The entry may have been removed or switched off by hand since the menu was built.
    if (m_autostartAction)
        m_autostartAction->setChecked(AutostartEntry::isEnabled());
    trial(TrialEvent::menuOpened);
}

void AppDelegate::toggleAutostart()
{
    const bool on = !AutostartEntry::isEnabled();
    QString problem;
    if (AutostartEntry::setEnabled(on, QCoreApplication::applicationFilePath(), &problem)) {
        Log::i(on ? QStringLiteral("APP 开机自动启动: 已打开") : QStringLiteral("APP 开机自动启动: 已关闭"));
        m_autostartProblem.clear();
    } else {
        Log::i(QStringLiteral("APP 开机自动启动没改成: ") + problem);
        m_autostartProblem = problem;
    }
    setupMenu();
}

void AppDelegate::showHome()
{
    Log::i(QStringLiteral("APP 显示主窗口"));
    QPointer<AppDelegate> self(this);
    HomeWindow::show(
        hotKeyName(), [self] { if (self) self->accountChanged(); }, [self] { if (self) self->setHotkey(); });
}

void AppDelegate::showOnboarding() { presentOnboarding(0); }

void AppDelegate::showProjectDirector()
{
    Log::i(QStringLiteral("APP 打开项目助手"));
    ProjectDirectorWindow::show();
}

void AppDelegate::showDevPanel()
{
    Log::i(QStringLiteral("APP 打开自动迭代面板"));
    DevPanelWindow::show();
}

void AppDelegate::openSettingsPane(Permissions::Area area)
{
    OnboardingWindow::openSettings(area);
}

void AppDelegate::openAcc() { openSettingsPane(Permissions::Area::Accessibility); }
void AppDelegate::openIM() { openSettingsPane(Permissions::Area::InputMonitoring); }

void AppDelegate::openMic()
{
    Permissions& perms = Platform::get().permissions();
    if (perms.micStatus() == Permissions::Mic::NotDetermined) {
        QPointer<AppDelegate> self(this);
        perms.requestMic([self](bool) {
            onMain([self] { if (self) self->setupMenu(); });
        });
    } else {
        setupMenu();
    }
    openSettingsPane(Permissions::Area::Microphone);
}

// Qt's text fields carry their own editing shortcuts and context menu (in Chinese with the
// translations loaded); a tray application has no main menu to install them in.
void AppDelegate::setupEditMenu() {}
