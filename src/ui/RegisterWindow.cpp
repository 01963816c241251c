/*
 * Runs a modal registration dialog that asks for a username, password, phone, picture captcha and
 * SMS code. Each network step calls an AccountService hook on a background thread and handles the
 * result on the main thread. s_current allows one dialog at a time. m_loadSeq matches captcha
 * replies to the latest request, so only the newest is shown. A successful SMS send starts a
 * 60-second countdown, and a successful registration stores the username and calls onDone. done
 * performs its cleanup once, then calls onClosed after the dialog has closed.
 */
#include "RegisterWindow.h"

#include "AccountForm.h"
#include "AccountService.h"
#include "CaptchaImage.h"
#include "CaptchaView.h"
#include "ClosureButton.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Null when no dialog is open, and becomes null by itself when the dialog is deleted.
QPointer<RegisterWindow> s_current;

QLineEdit* field(const QString& placeholder, QWidget* parent)
{
    auto* f = new QLineEdit(parent);
    f->setPlaceholderText(placeholder);
    f->setAccessibleName(placeholder);
    return f;
}
} // namespace

RegisterWindow* RegisterWindow::current()
{
    return s_current.data();
}

void RegisterWindow::show(std::function<void()> onDone)
{
    show(std::move(onDone), {});
}

bool RegisterWindow::show(std::function<void()> onDone, std::function<void()> onClosed)
{
    // A call while a dialog is open returns false and leaves that dialog and its callbacks as they
    // are.
    if (s_current)
        return false;
    auto* w = new RegisterWindow(std::move(onDone), std::move(onClosed));
    s_current = w;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
    // QDialog::show is named explicitly, because this class's static show overloads hide it.
    w->QDialog::show();
    w->raise();
    w->activateWindow();
    w->m_user->setFocus();
    // The captcha is requested only once the dialog is shown and the username field has focus.
    w->loadCaptcha();
    return true;
}

RegisterWindow::RegisterWindow(std::function<void()> onDone, std::function<void()> onClosed)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_onDone(std::move(onDone))
    , m_onClosed(std::move(onClosed))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // While the dialog is open, input to every other window of the application is blocked.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("注册「音豆」账号"));
    setFixedSize(360, 388);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 18, 20, 16);
    stack->setSpacing(11);
    auto* heading = new QLabel(QStringLiteral("注册新账号"), this);
    QFont bold = heading->font();
    bold.setPixelSize(18);
    bold.setBold(true);
    heading->setFont(bold);
    stack->addWidget(heading);
    auto* sub = new QLabel(QStringLiteral("手机号 + 短信验证码 · 同一账号多端通用"), this);
    QFont small = sub->font();
    small.setPixelSize(12);
    sub->setFont(small);
    sub->setForegroundRole(QPalette::PlaceholderText);
    stack->addWidget(sub);

    m_user = field(QStringLiteral("用户名（登录用）"), this);
    stack->addWidget(m_user);
    m_pass = field(QStringLiteral("密码（至少 6 位）"), this);
    m_pass->setEchoMode(QLineEdit::Password);
    stack->addWidget(m_pass);
    m_phone = field(QStringLiteral("手机号"), this);
    m_phone->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    stack->addWidget(m_phone);

    auto* capRow = new QHBoxLayout;
    capRow->setSpacing(8);
    m_capImage = new CaptchaView(this);
    m_capImage->setToolTip(QStringLiteral("点击换一张"));
    capRow->addWidget(m_capImage);
    m_cap = field(QStringLiteral("图形验证码（点图换一张）"), this);
    capRow->addWidget(m_cap, 1);
    stack->addLayout(capRow);

    QPointer<RegisterWindow> self(this);
    auto* smsRow = new QHBoxLayout;
    smsRow->setSpacing(8);
    m_sms = field(QStringLiteral("短信验证码"), this);
    smsRow->addWidget(m_sms, 1);
    // Button callbacks hold a QPointer, so a click handled after deletion does nothing.
    m_sendBtn = new ClosureButton(QStringLiteral("发送验证码"), [self] { if (self) self->sendSms(); }, this);
    // Wide enough for "60s 后重发" and "重新发送", so the row does not jump while counting.
    m_sendBtn->setMinimumWidth(m_sendBtn->fontMetrics().horizontalAdvance(QStringLiteral("60s 后重发")) + 28);
    smsRow->addWidget(m_sendBtn);
    stack->addLayout(smsRow);

    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    // At most two lines.
    m_hint->setMaximumHeight(m_hint->fontMetrics().lineSpacing() * 2 + 2);
    m_hint->setFixedWidth(320);
    stack->addWidget(m_hint);
    stack->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_registerBtn = new ClosureButton(QStringLiteral("注 册"), [self] { if (self) self->doRegister(); }, this);
    m_registerBtn->setDefault(true);
    m_cancelBtn = new ClosureButton(QStringLiteral("取消"), [self] { if (self) self->reject(); }, this);
    buttons->addWidget(m_registerBtn);
    buttons->addWidget(m_cancelBtn);
    buttons->addStretch(1);
    stack->addLayout(buttons);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    // Each one-second tick updates the countdown on the resend button.
    connect(m_timer, &QTimer::timeout, this, [self] { if (self) self->tick(); });
    connect(m_capImage, &QAbstractButton::clicked, this, [self] { if (self) self->loadCaptcha(); });
}

void RegisterWindow::setHint(const QString& text, bool error)
{
    m_hintError = error;
    m_hint->setText(text);
    // Red for errors and green otherwise; m_hintError records which one is shown.
    m_hint->setStyleSheet(error ? QStringLiteral("color: #d0302c;") : QStringLiteral("color: #2e8b3a;"));
}

void RegisterWindow::loadCaptcha()
{
    // Each request takes a new number, and a reply whose number is no longer current is dropped. A
    // second click while the first fetch is pending therefore wins.
    const int seq = ++m_loadSeq;
    m_capImage->setWord(QStringLiteral("加载中…"));
    auto fetch = AccountService::current().fetchCaptcha;
    QPointer<RegisterWindow> self(this);
    onBackground([fetch, self, seq] {
        // A missing hook counts as a failed fetch.
        const std::optional<Backend::Captcha> captcha = fetch ? fetch() : std::nullopt;
        // Decoding also runs on the background thread, so the main thread only receives a finished
        // result.
        const CaptchaImage::Decoded decoded = captcha ? CaptchaImage::decode(captcha->imageB64) : CaptchaImage::Decoded{};
        onMain([self, seq, captcha, decoded] {
            if (!self || self->m_loadSeq != seq)
                return;
            if (!captcha) {
                self->m_capImage->setWord(QStringLiteral("点击重试"));
                self->setHint(QStringLiteral("取验证码失败,检查网络"), true);
                return;
            }
            // The id is kept even when the image cannot be shown.
            self->m_captchaId = captcha->id;
            if (decoded.ok()) {
                self->m_capImage->setImage(decoded.image);
            } else {
                Log::i(QStringLiteral("ACCOUNT 验证码图片不可用: ") + decoded.problem);
                self->m_capImage->setWord(QStringLiteral("图片无法显示"));
                self->setHint(QStringLiteral("验证码图片无法显示,点图换一张"), true);
            }
        });
    });
}

void RegisterWindow::sendSms()
{
    // The disabled button also blocks this path while a send or countdown is running.
    if (!m_sendBtn->isEnabled())
        return;
    const QString phone = AccountForm::trimSpacesTabs(m_phone->text());
    const QString answer = AccountForm::trimSpacesTabs(m_cap->text());
    // Local checks run first; when they report a problem, no request is made.
    if (const auto problem = AccountForm::smsProblem(phone, answer)) {
        setHint(*problem, true);
        return;
    }
    m_sendBtn->setEnabled(false);
    setHint(QStringLiteral("发送中…"), false);
    auto send = AccountService::current().sendSms;
    // The id is copied now, so a captcha reload during the request does not change what is sent.
    const QString captchaId = m_captchaId;
    QPointer<RegisterWindow> self(this);
    onBackground([send, phone, captchaId, answer, self] {
        // A missing hook is reported as a network error; nullopt from the hook means the send
        // succeeded.
        const std::optional<QString> error = send ? send(phone, captchaId, answer) : QStringLiteral("网络错误");
        onMain([self, error] {
            if (!self)
                return;
            if (error) {
                Log::i(QStringLiteral("ACCOUNT 短信验证码发送失败: ") + *error);
                self->setHint(*error, true);
                self->m_sendBtn->setEnabled(true);
                // After a failed send the button works again and a fresh captcha is fetched for
                // the next try.
                self->loadCaptcha();
                return;
            }
            self->setHint(QStringLiteral("验证码已发送,请查收短信"), false);
            self->startCountdown();
        });
    });
}

void RegisterWindow::startCountdown()
{
    // The start shows "60s"; the following ticks show 59s down to 1s, and the 60th tick reaches 0,
    // stops the timer and offers a resend.
    m_countdown = 60;
    m_sendBtn->setEnabled(false);
    m_sendBtn->setText(QStringLiteral("60s 后重发"));
    m_timer->start();
}

void RegisterWindow::tick()
{
    --m_countdown;
    if (m_countdown > 0) {
        m_sendBtn->setText(QString::number(m_countdown) + QStringLiteral("s 后重发"));
        return;
    }
    stopCountdown();
    m_sendBtn->setEnabled(true);
    m_sendBtn->setText(QStringLiteral("重新发送"));
}

void RegisterWindow::stopCountdown()
{
    m_timer->stop();
}

void RegisterWindow::doRegister()
{
    if (!m_registerBtn->isEnabled())
        return;
    const QString user = AccountForm::trimSpacesTabs(m_user->text());
    // The password is not trimmed, so spaces at either end are part of it.
    const QString password = m_pass->text();
    const QString phone = AccountForm::trimSpacesTabs(m_phone->text());
    const QString code = AccountForm::trimSpacesTabs(m_sms->text());
    if (const auto problem = AccountForm::registerProblem(user, password, phone, code)) {
        setHint(*problem, true);
        return;
    }
    setHint(QStringLiteral("注册中…"), false);
    // One registration at a time: a second click would ask the service twice.
    m_registerBtn->setEnabled(false);
    auto registerAccount = AccountService::current().registerAccount;
    // onDone is captured by value, so it still runs when the dialog is gone by the time the reply
    // arrives.
    auto onDone = m_onDone;
    QPointer<RegisterWindow> self(this);
    onBackground([registerAccount, user, password, phone, code, onDone, self] {
        const std::optional<QString> error = registerAccount ? registerAccount(user, password, phone, code) : QStringLiteral("网络错误");
        onMain([self, onDone, user, error] {
            // When the dialog is already gone, a failure is only logged.
            if (error) {
                Log::i(QStringLiteral("ACCOUNT 注册失败: ") + *error);
                if (self) {
                    self->setHint(*error, true);
                    self->m_registerBtn->setEnabled(true);
                }
                return;
            }
            // The token is stored already: the account is finished whatever became of the window.
            Platform::get().defaults().setValue(QStringLiteral("username"), user);
            Log::i(QStringLiteral("ACCOUNT 注册成功"));
            if (self)
                self->accept();
            if (onDone)
                onDone();
        });
    });
}

void RegisterWindow::done(int result)
{
    std::function<void()> onClosed;
    // done can run more than once; the cleanup and onClosed happen only the first time.
    if (!m_closed) {
        m_closed = true;
        stopCountdown();
        // Bumping the sequence makes any captcha reply still in flight discard itself.
        ++m_loadSeq;
        // The shared pointer is cleared only while it still points at this dialog.
        if (s_current == this)
            s_current = nullptr;
        // The callback is moved out first, so it runs after QDialog::done has closed the dialog,
        // and never twice.
        onClosed = std::move(m_onClosed);
        m_onClosed = nullptr;
    }
    QDialog::done(result);
    if (onClosed)
        onClosed();
}
