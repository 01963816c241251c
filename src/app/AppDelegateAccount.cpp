// Signing in and out, and the one routine everything account-bound follows.
#include "AppDelegate.h"

#include "core/Log.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "platform/Platform.h"
#include "ui/HomeWindow.h"
#include "ui/LoginWindow.h"
#include "userdata/Store.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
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
        if (LocalMode::active(defaults)) {
            menu->addAction(QStringLiteral("账号：") + LocalMode::accountLabel() + QStringLiteral("（登录账号）…"), this, &AppDelegate::showLogin);
            menu->addAction(QStringLiteral("退出本机模式"), this, &AppDelegate::leaveLocalMode);
            return;
        }
        menu->addAction(QStringLiteral("登录…"), this, &AppDelegate::showLogin);
        menu->addAction(QStringLiteral("本机模式（不登录）…"), this, &AppDelegate::offerLocalMode);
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

void AppDelegate::offerLocalMode()
{
    // A question, not a switch: the user learns what the mode needs before choosing it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("本机模式"), QStringLiteral("不登录，仅在本机使用？"),
                                QMessageBox::NoButton, nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("识别和整理都在这台电脑上完成，不连服务器，也不上传任何内容。\n需要端上识别模型：菜单栏「言」→「下载识别模型…」，或运行 TaviMac --get-model。"));
    QPushButton* on = box->addButton(QStringLiteral("开启本机模式"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPointer<AppDelegate> self(this);
    connect(box, &QMessageBox::buttonClicked, box, [self, on](QAbstractButton* clicked) {
        if (!self || clicked != on)
            return;
        self->setLocalMode(true);
    });
    box->open();
}

void AppDelegate::leaveLocalMode()
{
    setLocalMode(false);
}

void AppDelegate::setLocalMode(bool on)
{
    Platform::get().defaults().setValue(QStringLiteral("localMode"), on);
    Log::i(on ? QStringLiteral("ACCOUNT 开启本机模式(不登录)") : QStringLiteral("ACCOUNT 退出本机模式"));
    accountChanged();
}
