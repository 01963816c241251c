// Signing in and out, and the one routine everything account-bound follows.
#include "AppDelegate.h"

#include "core/Log.h"
#include "engines/Backend.h"
#include "platform/Platform.h"
#include "ui/HomeWindow.h"
#include "ui/LoginWindow.h"
#include "userdata/Store.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

void AppDelegate::installAccountHooks()
{
    QPointer<AppDelegate> self(this);
    LoginWindow::setHotkeyName([self] { return self ? self->hotKeyName() : QString(); });
}

void AppDelegate::accountChanged()
{
    const bool signedIn = !Platform::get().defaults().string(QStringLiteral("token")).isEmpty();
    Log::i(QStringLiteral("ACCOUNT 账号变更 signedIn=%1").arg(signedIn ? "是" : "否"));
    // Nothing of the previous account may feed the next dictation.
    Backend::clearCaches();
    Backend::refreshVocabCacheAsync();
    hotkeys().qrForgetPhrases();
    qrRefreshPhrases();
    Store::dropCache();
    setupMenu();
    // An open home window shows the new account's history and vocabulary.
    if (HomeWindow* home = HomeWindow::shared())
        home->refresh();
}

void AppDelegate::showLogin()
{
    QPointer<AppDelegate> self(this);
    LoginWindow::show([self] { if (self) self->accountChanged(); });
}

void AppDelegate::doLogout()
{
    Backend::logout();
    accountChanged();
}

void AppDelegate::addAccountItems(QMenu* menu)
{
    const Defaults& defaults = Platform::get().defaults();
    // A stored token is what signs requests; a missing name must not hide a live session.
    const bool signedIn = !defaults.string(QStringLiteral("token")).isEmpty();
    if (!signedIn) {
        menu->addAction(QStringLiteral("登录…"), this, &AppDelegate::showLogin);
        return;
    }
    QString name = defaults.string(QStringLiteral("username"));
    if (name.isEmpty())
        name = QStringLiteral("（未知用户名）");
    // A menu reads "&" as a shortcut marker; a name is shown as it is.
    name.replace(u'&', QStringLiteral("&&"));
    menu->addAction(QStringLiteral("已登录：") + name + QStringLiteral("（切换账号）"), this, &AppDelegate::showLogin);
    menu->addAction(QStringLiteral("退出登录（共享电脑用完请退出）"), this, &AppDelegate::doLogout);
}
