/*
 * Runs the sign-in dialog as a single window, tracked by s_current, whose phase (Loading, Ready,
 * SigningIn, Away) decides which controls are enabled. Captcha fetches and the login call run
 * through onBackground and report back through onMain. Each reply is checked against m_loadSeq and
 * a QPointer, so an answer that is stale or arrives after the window closed is dropped. The
 * completion callback lives in a shared pointer: show() can chain more callers onto it, and
 * runOnce() empties it before calling, so login, registration and local mode together fire it at
 * most once. closeQuietly closes without firing it.
 */
#include "LoginWindow.h"

#include "AccountForm.h"
#include "AccountService.h"
#include "AlertDialog.h"
#include "CaptchaImage.h"
#include "CaptchaView.h"
#include "ClosureButton.h"
#include "RegisterWindow.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// The form and the hint label share this width, so the hint wraps exactly under the fields.
constexpr int kFormWidth = 372;
// As a QPointer it turns null once the window is destroyed on close, which is what lets a later
// show() build a fresh window.
QPointer<LoginWindow> s_current;

// A function-local static shared by every window. It stays empty until setHotkeyName is called,
// and then successText falls back to its generic word.
std::function<QString()>& hotkeyNameSource()
{
    static std::function<QString()> source;
    return source;
}

QLineEdit* field(const QString& placeholder, QWidget* parent)
{
    auto* f = new QLineEdit(parent);
    f->setPlaceholderText(placeholder);
    // Screen readers and the accessibility probe find the field by what it shows.
    f->setAccessibleName(placeholder);
    return f;
}

// Read fresh on each call, so openRegister can compare the token before and after registration.
QString storedToken()
{
    return Platform::get().defaults().string(QStringLiteral("token"));
}
} // namespace

LoginWindow* LoginWindow::current()
{
    return s_current.data();
}

void LoginWindow::setHotkeyName(std::function<QString()> name)
{
    hotkeyNameSource() = std::move(name);
}

// An empty name is replaced by a generic label, so the sentence never shows empty quotes.
QString LoginWindow::successText(const QString& hotkeyName)
{
    const QString name = hotkeyName.isEmpty() ? QStringLiteral("热键") : hotkeyName;
    return QStringLiteral("现在按一下「") + name + QStringLiteral("」就能开始语音输入了");
}

void LoginWindow::show(std::function<void()> onDone)
{
    if (LoginWindow* open = s_current.data()) {
        // A second caller waits on the same sign-in.
        if (onDone) {
            // The earlier callback is moved out and wrapped together with the new one, so both
            // run, old first. Background jobs and registration callbacks hold copies of the same
            // shared pointer, so they fire the chained version too.
            std::function<void()> before = std::move(*open->m_done);
            *open->m_done = [before, onDone] {
                if (before)
                    before();
                onDone();
            };
        }
        // While Away this window is hidden and the registration window stands in for it, so that
        // window is raised instead.
        if (open->m_phase == Phase::Away) {
            if (QWidget* reg = RegisterWindow::current()) {
                reg->raise();
                reg->activateWindow();
            }
        } else {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    auto* w = new LoginWindow(std::move(onDone));
    s_current = w;
    // The size is final after adjustSize. The window is centred on the primary screen's usable
    // area; with no screen it keeps its default position.
    w->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        w->move(screen->availableGeometry().center() - w->rect().center());
    w->QDialog::show();
    w->raise();
    w->activateWindow();
    w->m_user->setFocus();
    // The fetch starts only after the window is shown, so it appears at once with the loading
    // hint.
    w->loadCaptcha();
}

// m_done is held through a shared_ptr so closures that outlive the window can still reach and run
// the callback.
LoginWindow::LoginWindow(std::function<void()> onDone)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_done(std::make_shared<std::function<void()>>(std::move(onDone)))
{
    // Each close() ends with the window deleted, which nulls s_current and every QPointer self
    // captured by pending closures.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("登录「音豆」"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 18, 20, 16);
    outer->setSpacing(14);
    // The dialog follows its content's size, so showing or hiding the hint resizes it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    outer->addLayout(top);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(Platform::get().paths().resourcesDir() + QStringLiteral("/icons/tavi.svg")).pixmap(48, 48));
    icon->setAccessibleName(QStringLiteral("音豆"));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    top->addLayout(box);
    auto* heading = new QLabel(QStringLiteral("登录「音豆」"), this);
    QFont bold = heading->font();
    bold.setPixelSize(15);
    bold.setBold(true);
    heading->setFont(bold);
    box->addWidget(heading);
    auto* info = new QLabel(QStringLiteral("登录你的音豆账号（同一账号多端通用）"), this);
    box->addWidget(info);

    // The form: wider than the 290 points of an alert's accessory view, so the captcha
    // field's placeholder is not cut off.
    auto* form = new QWidget(this);
    form->setFixedSize(kFormWidth, 120);
    auto* stack = new QVBoxLayout(form);
    stack->setContentsMargins(0, 4, 0, 0);
    stack->setSpacing(8);
    m_user = field(QStringLiteral("用户名"), form);
    // Prefilled with the user name that loginAnswered stores after a successful sign-in.
    m_user->setText(Platform::get().defaults().string(QStringLiteral("username")));
    stack->addWidget(m_user);
    m_pass = field(QStringLiteral("密码"), form);
    m_pass->setEchoMode(QLineEdit::Password);
    stack->addWidget(m_pass);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_capImage = new CaptchaView(form);
    m_capImage->setToolTip(QStringLiteral("点击换一张"));
    row->addWidget(m_capImage);
    m_cap = field(QStringLiteral("输入图中字符（点「换一张」可刷新）"), form);
    row->addWidget(m_cap, 1);
    stack->addLayout(row);
    stack->addStretch(1);
    box->addWidget(form);

    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setFixedWidth(kFormWidth);
    box->addWidget(m_hint);

    // Every button closure checks this pointer, so a click that is delivered after deletion does
    // nothing.
    QPointer<LoginWindow> self(this);
    auto buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_loginBtn = new ClosureButton(QStringLiteral("登录"), [self] { if (self) self->doLogin(); }, this);
    m_loginBtn->setDefault(true);
    m_registerBtn = new ClosureButton(QStringLiteral("注册新账号"), [self] { if (self) self->openRegister(); }, this);
    m_refreshBtn = new ClosureButton(QStringLiteral("换一张"), [self] {
        if (self && self->m_phase == Phase::Ready)
            self->loadCaptcha();
    }, this);
    m_cancelBtn = new ClosureButton(QStringLiteral("取消"), [self] { if (self) self->reject(); }, this);
    for (ClosureButton* b : {m_loginBtn, m_registerBtn, m_refreshBtn, m_cancelBtn})
        buttons->addWidget(b);
    outer->addLayout(buttons);
    auto* localRow = new QHBoxLayout;
    localRow->addStretch(1);
    m_localBtn = new ClosureButton(QStringLiteral("不登录，仅在本机使用"), [self] { if (self) self->useLocally(); }, this);
    m_localBtn->setFlat(true);
    localRow->addWidget(m_localBtn);
    outer->addLayout(localRow);
    connect(m_capImage, &QAbstractButton::clicked, this, [self] {
        if (self && self->m_phase == Phase::Ready)
            self->loadCaptcha();
    });
    // Starting in Loading keeps login disabled until the first captcha arrives.
    setPhase(Phase::Loading);
}

// Red for errors, green otherwise; empty text hides the label, and SetFixedSize shrinks the dialog
// to match.
void LoginWindow::setHint(const QString& text, bool error)
{
    m_hint->setText(text);
    m_hint->setStyleSheet(error ? QStringLiteral("color: #d0302c;") : QStringLiteral("color: #2e8b3a;"));
    m_hint->setVisible(!text.isEmpty());
}

// Loading enables the fields, register and local; Ready enables everything; SigningIn disables all
// but cancel; Away enables only the fields, local and cancel. Ready and Away leave the hint text
// as it is.
void LoginWindow::setPhase(Phase phase)
{
    m_phase = phase;
    const bool signingIn = phase == Phase::SigningIn;
    m_user->setEnabled(!signingIn);
    m_pass->setEnabled(!signingIn);
    m_cap->setEnabled(!signingIn);
    m_loginBtn->setEnabled(phase == Phase::Ready);
    m_refreshBtn->setEnabled(phase == Phase::Ready);
    m_capImage->setEnabled(phase == Phase::Ready);
    m_registerBtn->setEnabled(phase == Phase::Ready || phase == Phase::Loading);
    m_localBtn->setEnabled(!signingIn);
    if (phase == Phase::Loading)
        setHint(QStringLiteral("加载验证码…"), false);
    else if (signingIn)
        setHint(QStringLiteral("登录中…"), false);
}

void LoginWindow::loadCaptcha()
{
    // Each load takes a new number and only the newest reply is used. For example, two quick
    // refreshes give seq 1 and 2; if reply 1 arrives late, m_loadSeq is 2, so it is dropped.
    const int seq = ++m_loadSeq;
    // The old id is cleared, so no answer can be paired with a captcha that is being replaced.
    m_captchaId.clear();
    m_cap->clear();
    m_capImage->setWord(QStringLiteral("加载中…"));
    setPhase(Phase::Loading);
    // The fetch function is copied by value, so the background job never touches AccountService.
    // An empty function counts as a failed fetch.
    auto fetch = AccountService::current().fetchCaptcha;
    QPointer<LoginWindow> self(this);
    onBackground([fetch, self, seq] {
        const std::optional<Backend::Captcha> captcha = fetch ? fetch() : std::nullopt;
        // Decoded here, so a large picture never holds up the window.
        const CaptchaImage::Decoded decoded = captcha ? CaptchaImage::decode(captcha->imageB64) : CaptchaImage::Decoded{};
        onMain([self, seq, captcha, decoded] {
            if (!self || self->m_loadSeq != seq)
                return;
            self->captchaArrived(captcha.has_value(), captcha ? captcha->id : QString(), decoded.image, decoded.problem);
        });
    });
}

// A failed fetch ends the whole login without onDone. The alert has no parent because this window
// is closing.
void LoginWindow::captchaArrived(bool fetched, const QString& id, const QImage& image, const QString& problem)
{
    if (!fetched) {
        Log::i(QStringLiteral("ACCOUNT 登录:取验证码失败"));
        closeQuietly();
        AlertDialog::open(nullptr, QStringLiteral("取验证码失败"), QStringLiteral("检查网络后重试"));
        return;
    }
    m_captchaId = id;
    setPhase(Phase::Ready);
    // A picture that cannot be decoded still counts as Ready with its id kept, so the user can
    // refresh it.
    if (problem.isEmpty()) {
        m_capImage->setImage(image);
        setHint(QString(), false);
    } else {
        Log::i(QStringLiteral("ACCOUNT 验证码图片不可用: ") + problem);
        m_capImage->setWord(QStringLiteral("图片无法显示"));
        setHint(QStringLiteral("验证码图片无法显示，点「换一张」"), true);
    }
}

void LoginWindow::doLogin()
{
    if (m_phase != Phase::Ready)
        return;
    // Spaces and tabs are trimmed from the user name and the answer, never from the password.
    const QString user = AccountForm::trimSpacesTabs(m_user->text());
    const QString password = m_pass->text();
    const QString answer = AccountForm::trimSpacesTabs(m_cap->text());
    QPointer<LoginWindow> self(this);
    if (const auto problem = AccountForm::loginProblem(user, password, answer)) {
        m_user->setText(user);
        // The trimmed name is written back; once the alert is dismissed, a new captcha replaces
        // the current one.
        AlertDialog::open(this, QStringLiteral("没填完"), *problem, [self] { if (self) self->loadCaptcha(); });
        return;
    }
    setPhase(Phase::SigningIn);
    // The login function, captcha id and callback are copied, so the background job needs nothing
    // from the window.
    auto login = AccountService::current().login;
    const QString captchaId = m_captchaId;
    Done done = m_done;
    onBackground([login, user, password, captchaId, answer, self, done] {
        // With no login function the attempt fails with a network-error message.
        const std::optional<QString> error = login ? login(user, password, captchaId, answer) : QStringLiteral("网络错误");
        // loginAnswered is static and gets a window pointer that may be null, so a success is
        // finished even after the window closed.
        onMain([self, done, user, error] { loginAnswered(self.data(), done, user, error); });
    });
}

// On success it stores the user name, closes quietly, fires the callback and shows the success
// alert. On failure it only logs if the window is gone; otherwise it clears the password, restores
// the name and shows the error. Dismissing the error loads a fresh captcha for the next try.
void LoginWindow::loginAnswered(LoginWindow* window, Done done, const QString& user, const std::optional<QString>& error)
{
    if (!error) {
        // The token is stored already: finish the account whether or not the window is still open.
        Platform::get().defaults().setValue(QStringLiteral("username"), user);
        Log::i(QStringLiteral("ACCOUNT 登录成功"));
        if (window)
            window->closeQuietly();
        runOnce(done);
        const auto& name = hotkeyNameSource();
        AlertDialog::open(nullptr, QStringLiteral("登录成功 ✓"), successText(name ? name() : QString()));
        return;
    }
    Log::i(QStringLiteral("ACCOUNT 登录失败: ") + *error);
    if (!window)
        return;
    window->m_pass->clear();
    window->m_user->setText(user);
    window->setPhase(Phase::Ready);
    window->setHint(QString(), false);
    QPointer<LoginWindow> self(window);
    AlertDialog::open(window, QStringLiteral("登录失败"), *error, [self] {
        if (!self)
            return;
        self->m_user->setFocus();
        self->loadCaptcha();
    });
}

// A null pointer or an empty function does nothing. The function is moved out and the shared slot
// cleared before the call, so a nested or later call finds nothing to run.
void LoginWindow::runOnce(const Done& done)
{
    if (!done || !*done)
        return;
    std::function<void()> fn = std::move(*done);
    *done = nullptr;
    fn();
}

void LoginWindow::openRegister()
{
    if (m_phase != Phase::Ready && m_phase != Phase::Loading)
        return;
    if (QWidget* open = RegisterWindow::current()) {
        open->raise();
        open->activateWindow();
        return;
    }
    // Only a token that registration hands out ends the login; one stored before (when
    // switching accounts) does not.
    const QString tokenBefore = storedToken();
    // Bumping the sequence drops any captcha in flight, so its reply cannot pull the phase back
    // out of Away.
    ++m_loadSeq;
    // Set directly rather than through setPhase, because the window is hidden and its controls do
    // not matter.
    m_phase = Phase::Away;
    hide();
    QPointer<LoginWindow> self(this);
    Done done = m_done;
    // The first closure runs when registration succeeds. The second runs when the registration
    // window closes: a new non-empty token ends this login, and anything else brings the login
    // window back.
    RegisterWindow::show(
        [self, done] {
            if (self)
                self->closeQuietly();
            runOnce(done);
        },
        [self, tokenBefore] {
            if (!self)
                return;
            const QString now = storedToken();
            if (!now.isEmpty() && now != tokenBefore)
                self->closeQuietly();
            else
                self->comeBack();
        });
}

// The new captcha load also moves the phase from Away back to Loading.
void LoginWindow::comeBack()
{
    QDialog::show();
    raise();
    activateWindow();
    loadCaptcha();
}

void LoginWindow::useLocally()
{
    if (m_phase == Phase::SigningIn)
        return;
    Platform::get().defaults().setValue(QStringLiteral("localMode"), true);
    Log::i(QStringLiteral("ACCOUNT 开启本机模式(不登录)"));
    // The local copy keeps the callback alive, whatever becomes of the window once it closes.
    const Done done = m_done;
    closeQuietly();
    runOnce(done);
}

// Bumping the sequence makes pending captcha replies ignored, so nothing acts on a window that is
// closing.
void LoginWindow::closeQuietly()
{
    ++m_loadSeq;
    close();
}
