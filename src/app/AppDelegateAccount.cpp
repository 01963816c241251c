// Signing in and out, and the one routine everything account-bound follows.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "engines/Backend.h"
#include "engines/LocalLists.h"
#include "engines/LocalMode.h"
#include "platform/Platform.h"
#include "ui/AlertDialog.h"
#include "ui/HomeWindow.h"
#include "ui/LoginWindow.h"
#include "userdata/Store.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>

// Hands the login window a way to read the current hotkey's name. The QPointer makes it return an
// empty string once this delegate is gone, so the window never calls into a destroyed object.
void AppDelegate::installAccountHooks()
{
    QPointer<AppDelegate> self(this);
    LoginWindow::setHotkeyName([self] { return self ? self->hotKeyName() : QString(); });
}

// Signed-in is judged only by a non-empty stored token. The same token test is used by
// addAccountItems and statusObject, so the log, the menu and the status always agree.
void AppDelegate::accountChanged()
{
    const bool signedIn = !Platform::get().defaults().string(QStringLiteral("token")).isEmpty();
    Log::i(QStringLiteral("ACCOUNT 账号变更 signedIn=%1").arg(signedIn ? "是" : "否"));
    // Nothing of the previous account may feed the next dictation.
    Backend::clearCaches();
    Backend::refreshVocabCacheAsync();
    // The old phrases are dropped before the reload, so the digit keys hold nothing of the
    // previous account while the current account's phrases are fetched.
    hotkeys().qrForgetPhrases();
    qrRefreshPhrases();
    Store::dropCache();
    // Rebuilt here because the account entries depend on the token and the local-mode flag that
    // just changed.
    setupMenu();
    // An open home window shows the new account's history and vocabulary.
    if (HomeWindow* home = HomeWindow::shared())
        home->refresh();
    // Only after a sign-in. offerLocalListsUpload also gives up on its own if it has already asked
    // once or the local lists are empty.
    if (signedIn)
        offerLocalListsUpload();
}

void AppDelegate::offerLocalListsUpload()
{
    Defaults& defaults = Platform::get().defaults();
    // Asked once: the lists stay here whatever the answer.
    if (defaults.boolOr(QStringLiteral("localListsOffered"), false) || LocalLists::empty())
        return;
    // The flag is written before the dialog opens. Closing the box without answering therefore
    // still counts as asked.
    defaults.setValue(QStringLiteral("localListsOffered"), true);
    // Both lists are copied now. The counts in the question then match exactly what a later click
    // uploads, even if the lists change while the box is open.
    const QStringList words = LocalLists::vocabulary();
    const QStringList phrases = LocalLists::quickReplies();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("本机的词库和常用语"),
                                QStringLiteral("把本机模式下的 %1 个词和 %2 条常用语上传到这个账号？").arg(words.size()).arg(phrases.size()),
                                QMessageBox::NoButton, nullptr);
    // The box has no parent and deletes itself when closed. Tying the connection below to the box
    // ends the lambda together with it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("不上传也会留在这台电脑上，回到本机模式时照常使用。"));
    QPushButton* upload = box->addButton(QStringLiteral("上传"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("不上传"), QMessageBox::RejectRole);
    QPointer<AppDelegate> self(this);
    // Any button other than the upload one, including the reject button, only writes a log line.
    connect(box, &QMessageBox::buttonClicked, box, [self, upload, words, phrases](QAbstractButton* clicked) {
        if (clicked != upload) {
            Log::i(QStringLiteral("ACCOUNT 本机词库和常用语不上传"));
            return;
        }
        // The uploads block, so they run on a background thread. One word that fails adds nothing
        // to sent but does not stop the rest. For example, 5 words with 4 accepted gives sent=4
        // and ok=false.
        onBackground([self, words, phrases] {
            int sent = 0;
            for (const QString& w : words)
                sent += Backend::vocabTry(QStringLiteral("/api/vocab/add"), "POST", QJsonObject{{QStringLiteral("text"), w}}) ? 1 : 0;
            // Added after what the account has, without repeats.
            bool phrasesOk = phrases.isEmpty();
            if (!phrases.isEmpty()) {
                // This is a merge, not an overwrite. If the account already has [A, B] and the
                // local list is [B, C], the save sends [A, B, C]. If the first GET fails, nothing
                // is saved and phrasesOk stays false.
                if (std::optional<QStringList> have = Backend::quickReplyTry(QStringLiteral("/api/quick_replies"), "GET")) {
                    QStringList merged = *have;
                    for (const QString& p : phrases)
                        if (!merged.contains(p))
                            merged.append(p);
                    phrasesOk = Backend::quickReplyTry(QStringLiteral("/api/quick_replies/save"), "POST",
                                                       QJsonObject{{QStringLiteral("items"), QJsonArray::fromStringList(merged)}})
                                    .has_value();
                }
            }
            Log::i(QStringLiteral("ACCOUNT 本机词库上传 %1/%2,常用语%3").arg(sent).arg(words.size()).arg(phrasesOk ? "已上传" : "上传失败"));
            // ok is worked out on the background thread and captured by value. Only the refreshes
            // and the alert run on the main thread.
            onMain([self, ok = sent == words.size() && phrasesOk] {
                if (!self)
                    return;
                Backend::refreshVocabCacheAsync();
                self->qrRefreshPhrases();
                if (HomeWindow* home = HomeWindow::shared())
                    home->refresh();
                // The alert appears only on a partial failure. The local lists are never removed
                // either way.
                if (!ok)
                    AlertDialog::open(nullptr, QStringLiteral("有些没有上传成功"), QStringLiteral("本机的词库和常用语都还在，可以在主页和常用语窗口里再加。"));
            });
        });
    });
    // open() returns at once, so the answer arrives only through the buttonClicked connection
    // above.
    box->open();
}

void AppDelegate::showLogin()
{
    QPointer<AppDelegate> self(this);
    // After a completed login the full account routine runs, but only if this delegate still
    // exists.
    LoginWindow::show([self] { if (self) self->accountChanged(); });
}

void AppDelegate::doLogout()
{
    Backend::logout();
    // accountChanged reads the stored token again, so it runs after the logout call in order to
    // see its outcome.
    accountChanged();
}

void AppDelegate::addAccountItems(QMenu* menu)
{
    // The menu takes one of three shapes: local mode (no token, flag set), signed out, or signed
    // in. A stored token takes precedence over the local-mode flag.
    const Defaults& defaults = Platform::get().defaults();
    // A stored token is what signs requests; a missing name must not hide a live session.
    const bool signedIn = !defaults.string(QStringLiteral("token")).isEmpty();
    if (!signedIn) {
        if (LocalMode::active(defaults)) {
            menu->addAction(QStringLiteral("账号：") + LocalMode::accountLabel() + QStringLiteral("（登录账号）…"), this, &AppDelegate::showLogin);
            menu->addAction(QStringLiteral("退出本机模式"), this, &AppDelegate::leaveLocalMode);
            addLocalModelItems(menu);
            return;
        }
        menu->addAction(QStringLiteral("登录…"), this, &AppDelegate::showLogin);
        menu->addAction(QStringLiteral("本机模式（不登录）…"), this, &AppDelegate::offerLocalMode);
        return;
    }
    QString name = defaults.string(QStringLiteral("username"));
    // Keeps the entry readable when a token exists without a stored name.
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
    box->setInformativeText(QStringLiteral("识别和整理都在这台电脑上完成，不连服务器，也不上传任何内容。\n需要端上识别模型：托盘「🎤 音豆」菜单里的「下载识别模型…」，或运行 TaviMac --get-model。"));
    QPushButton* on = box->addButton(QStringLiteral("开启本机模式"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPointer<AppDelegate> self(this);
    // Only the accept button switches the mode, and only while this delegate still exists.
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

// The flag is written first, so the rebuild in accountChanged sees the new mode. The flag is
// handled like a change of account.
void AppDelegate::setLocalMode(bool on)
{
    Platform::get().defaults().setValue(QStringLiteral("localMode"), on);
    Log::i(on ? QStringLiteral("ACCOUNT 开启本机模式(不登录)") : QStringLiteral("ACCOUNT 退出本机模式"));
    accountChanged();
}
