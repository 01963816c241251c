// Launch and surfacing steps. Those whose windows or engines are not built yet keep their
// place in the launch order as named steps.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

void AppDelegate::buildMenus()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Log::i(QStringLiteral("DIAG 没有系统托盘,状态图标不可见"));
    if (!m_statusItem) {
        m_statusItem = new QSystemTrayIcon(this);
        m_statusItem->setIcon(QIcon(Platform::get().paths().resourcesDir() + "/icons/tavi.svg"));
        m_statusMenu = new QMenu();
        m_statusItem->setContextMenu(m_statusMenu);
        // XEmbed trays report a left click only as a trigger; it opens the menu too.
        connect(m_statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger && m_statusMenu)
                m_statusMenu->popup(QCursor::pos());
        });
    }
    m_statusItem->setToolTip(QStringLiteral("音豆"));
    m_statusMenu->clear();
    m_statusMenu->addAction(QStringLiteral("💬 常用语（管理 / 设数字热键）…"), this, &AppDelegate::openQuickReply);
    m_statusMenu->addAction(QStringLiteral("　　用法：按住「%1」再按 1-9/0 → 对应常用语直接打进输入框")
                                .arg(keyName(qrHotKey(), HotkeyController::qrIsModifier())))
        ->setEnabled(false);
    addAccountItems(m_statusMenu);
    m_statusMenu->addSeparator();
    m_statusMenu->addAction(QStringLiteral("退出音豆"), qApp, &QCoreApplication::quit);
    m_statusItem->show();
}

// The polish model updater and the local polish server come with the on-device engine.
void AppDelegate::checkPolishModel() {}

void AppDelegate::stopLocalPolisher() {}

void AppDelegate::surfaceAppToUser()
{
    Log::i(QStringLiteral("APP 显示主窗口"));
    // The home window and the callout arrive with their windows.
}

void AppDelegate::presentOnboarding(int startAt)
{
    Log::i(QStringLiteral("APP 打开引导 step=%1").arg(startAt));
}
