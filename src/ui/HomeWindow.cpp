/*
 * Builds and drives the single home window. show() either reuses the instance tracked in s_shared
 * or constructs one, and the constructor puts the fixed sidebar beside an empty content host.
 * select() restyles the nav buttons and queues rebuildNow, which swaps the host's view for a
 * freshly built tab. Callbacks given to buttons, dialogs and queued calls capture a QPointer to
 * the window and check it first, since each may run after the window has been deleted. The sign-in
 * state is read from the stored token and username each time it is needed.
 */
#include "HomeWindow.h"

#include "AutoUpdater.h"
#include "BrowserLink.h"
#include "ClosureButton.h"
#include "HomeStyle.h"
#include "LoginWindow.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "engines/ServiceConfig.h"
#include "platform/Platform.h"
#include "userdata/Store.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

// A weak pointer: it turns null by itself once the delete-on-close window is destroyed, and
// closeEvent clears it earlier than that.
QPointer<HomeWindow> HomeWindow::s_shared;

namespace {
// An empty token means signed out; updateAccountButton and accountTapped both branch on this.
QString storedToken() { return Platform::get().defaults().string(QStringLiteral("token")); }

// The sidebar's small buttons: borderless, 12.5 points, in the label colour.
ClosureButton* sideButton(const QString& title, std::function<void()> handler, QWidget* parent)
{
    auto* b = new ClosureButton(title, std::move(handler), parent);
    HomeStyle::makeSideButton(b);
    b->setFont(HomeStyle::font(parent, 12.5));
    b->setAutoDefault(false);
    return b;
}
} // namespace

HomeWindow* HomeWindow::shared()
{
    return s_shared.data();
}

HomeWindow* HomeWindow::show(const QString& hotKeyName, std::function<void()> onLogin, std::function<void()> onSetHotkey)
{
    HomeWindow* w = s_shared.data();
    // On the reuse path the open window keeps its tab; refresh only updates the account button and
    // rebuilds that tab.
    if (w) {
        // The callbacks and the hotkey's name may have changed since it opened.
        w->m_hotKeyName = hotKeyName;
        w->m_onLogin = std::move(onLogin);
        w->m_onSetHotkey = std::move(onSetHotkey);
        w->refresh();
    } else {
        w = new HomeWindow(hotKeyName, std::move(onLogin), std::move(onSetHotkey));
        s_shared = w;
        // Centred on the primary screen's available area using the fixed size. With 1920×1040
        // available at the origin, x = (1920−780)/2 = 570 and y = (1040−540)/2 = 250.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect avail = screen->availableGeometry();
            w->move(avail.x() + (avail.width() - kWidth) / 2, avail.y() + (avail.height() - kHeight) / 2);
        }
        // A new window starts on the dashboard. select only queues the build, so the content
        // appears once control returns to the event loop.
        w->select(Tab::home);
    }
    // Un-minimised first, so that raise and activateWindow act on a visible window.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    // QWidget::show is named explicitly because the static show() hides it inside this class.
    w->QWidget::show();
    w->raise();
    w->activateWindow();
    return w;
}

HomeWindow::HomeWindow(const QString& hotKeyName, std::function<void()> onLogin, std::function<void()> onSetHotkey)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::WindowMinimizeButtonHint)
    , m_site(ServiceConfig::baseURL())
    , m_hotKeyName(hotKeyName)
    , m_onLogin(std::move(onLogin))
    , m_onSetHotkey(std::move(onSetHotkey))
{
    // Closing deletes the window, and s_shared loses it, so the next show() constructs a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("音豆"));
    setAccessibleName(QStringLiteral("音豆"));
    // Not resizable: the minimum of 720 × 480 never comes into play.
    setFixedSize(kWidth, kHeight);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The sidebar comes first at its fixed width; the host with stretch 1 takes the remaining 780
    // − 188 = 592 pixels.
    outer->addWidget(buildSidebar());
    auto* host = new QWidget(this);
    // The host paints the Window role itself, so the content area has a filled background even
    // while it holds no tab view.
    host->setAutoFillBackground(true);
    host->setBackgroundRole(QPalette::Window);
    // Holds the current tab view; rebuildNow removes the old view and adds the new one here.
    m_contentHost = new QVBoxLayout(host);
    m_contentHost->setContentsMargins(0, 0, 0, 0);
    m_contentHost->setSpacing(0);
    outer->addWidget(host, 1);
}

QWidget* HomeWindow::buildSidebar()
{
    auto* side = new QWidget(this);
    side->setFixedWidth(kSidebarWidth);
    side->setAutoFillBackground(true);
    QPalette pal = side->palette();
    pal.setColor(QPalette::Window, HomeStyle::sidebarBackground());
    side->setPalette(pal);

    auto* box = new QVBoxLayout(side);
    box->setContentsMargins(14, 22, 14, 16);
    box->setSpacing(4);

    auto* brandRow = new QHBoxLayout;
    brandRow->setSpacing(0);
    const QString mark = Platform::get().paths().resourcesDir() + QStringLiteral("/icons/MoboMark.svg");
    // The mark is optional. Without the file the title stands alone, and the leading space that
    // would separate it from the icon is dropped.
    const bool hasMark = QFile::exists(mark);
    if (hasMark) {
        auto* img = new QLabel(side);
        img->setPixmap(QIcon(mark).pixmap(22, 22));
        brandRow->addWidget(img);
    }
    brandRow->addWidget(HomeStyle::label(hasMark ? QStringLiteral(" 音豆") : QStringLiteral("音豆"), 20, side, QFont::Bold));
    brandRow->addStretch(1);
    box->addLayout(brandRow);
    QLabel* slogan = HomeStyle::label(QStringLiteral("说话，整理成文"), 11, side);
    HomeStyle::setTextColor(slogan, HomeStyle::secondary());
    box->addWidget(slogan);
    box->addSpacing(18);

    // Every handler below captures this QPointer rather than this, and does nothing once the
    // window is gone.
    QPointer<HomeWindow> self(this);
    // Captures side and box by reference, which only holds while buildSidebar runs; the button
    // handlers it makes copy self and tab by value.
    auto nav = [&](const QString& title, Tab tab) {
        auto* b = new ClosureButton(title, [self, tab] { if (self) self->select(tab); }, side);
        b->setFont(HomeStyle::font(side, 15));
        b->setAutoDefault(false);
        b->setMinimumHeight(34);
        box->addWidget(b);
        return b;
    };
    m_navHome = nav(QStringLiteral("🏠  首页"), Tab::home);
    m_navHistory = nav(QStringLiteral("🕘  历史记录"), Tab::history);
    m_navVocab = nav(QStringLiteral("📒  我的词库"), Tab::vocab);
    box->addStretch(1);

    // Created with an empty title; updateAccountButton at the end sets it, once m_accountBtn has
    // been assigned.
    m_accountBtn = sideButton(QString(), [self] { if (self) self->accountTapped(); }, side);
    box->addWidget(m_accountBtn);
    box->addWidget(sideButton(QStringLiteral("⌨️  设置热键"), [self] {
        if (self && self->m_onSetHotkey)
            self->m_onSetHotkey();
    }, side));
    box->addWidget(sideButton(QStringLiteral("🔄  立即检查更新"), [] { AutoUpdater::shared().checkNow(); }, side));
    box->addWidget(sideButton(QStringLiteral("💬  意见反馈"), [self] {
        if (self)
            BrowserLink::open(self->m_site + QStringLiteral("#feedback"));
    }, side));
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral("?");
    QLabel* versionLine = HomeStyle::label(QStringLiteral("版本 v") + version + QStringLiteral(" · 自动更新已开"), 11, side);
    HomeStyle::setTextColor(versionLine, HomeStyle::tertiary());
    versionLine->setToolTip(QStringLiteral("连网会自动后台下载新版,空闲时自动更新,无需手动操作"));
    box->addSpacing(4);
    box->addWidget(versionLine);
    // This must come after m_accountBtn exists, because the method writes to it without a check.
    updateAccountButton();
    return side;
}

ClosureButton* HomeWindow::navButton(Tab tab) const
{
    switch (tab) {
    case Tab::home: return m_navHome;
    case Tab::history: return m_navHistory;
    case Tab::vocab: return m_navVocab;
    }
    // Reached only for a value outside the three enumerators.
    return nullptr;
}

void HomeWindow::updateAccountButton()
{
    const Defaults& d = Platform::get().defaults();
    // When signed out, the button shows the local-mode account label if LocalMode reports it
    // active, and otherwise a sign-in prompt.
    if (storedToken().isEmpty()) {
        const QString text = LocalMode::active(d) ? QStringLiteral("👤  ") + LocalMode::accountLabel() : QStringLiteral("👤  登录账号");
        m_accountBtn->setText(text);
        m_accountBtn->setAccessibleName(text);
        return;
    }
    const QString name = d.string(QStringLiteral("username"));
    // A button reads "&" as a shortcut marker; a name is shown as it is.
    QString shown = name.isEmpty() ? QStringLiteral("已登录") : name;
    // replace works on the copy in shown, so only the drawn text doubles the ampersands. A name
    // "A&B" becomes "A&&B", which the button draws as A&B, while the accessible name keeps "A&B".
    m_accountBtn->setText(QStringLiteral("👤  ") + shown.replace(u'&', QStringLiteral("&&")));
    m_accountBtn->setAccessibleName(QStringLiteral("👤  ") + (name.isEmpty() ? QStringLiteral("已登录") : name));
}

void HomeWindow::refresh()
{
    updateAccountButton();
    // Selecting the current tab again queues a full rebuild of it.
    select(m_tab);
}

void HomeWindow::setHotKeyName(const QString& name)
{
    // An unchanged name costs no rebuild, and only the dashboard is rebuilt for a new name.
    if (name == m_hotKeyName)
        return;
    m_hotKeyName = name;
    if (m_tab == Tab::home)
        select(Tab::home);
}

void HomeWindow::select(Tab tab)
{
    m_tab = tab;
    const QColor accent = HomeStyle::accent();
    // Every nav button is restyled on each call. The chosen one gets accent-coloured text over the
    // accent at 15 % alpha; the others get a transparent background and the palette's WindowText
    // colour.
    for (Tab t : {Tab::home, Tab::history, Tab::vocab}) {
        ClosureButton* b = navButton(t);
        const bool on = t == tab;
        QColor bg = accent;
        bg.setAlphaF(0.15f);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; text-align: left;"
                                        " padding: 6px 10px; background: %1; color: %2; }")
                             .arg(on ? bg.name(QColor::HexArgb) : QStringLiteral("transparent"),
                                  on ? accent.name(QColor::HexArgb) : palette().color(QPalette::WindowText).name()));
    }
    // Several selects made before the queued call runs collapse into one rebuild, which builds
    // whichever tab was chosen last, since rebuildNow reads m_tab only when it runs.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QPointer<HomeWindow> self(this);
    // The queued call checks self, because the window may be deleted before it runs.
    onMain([self] {
        if (self)
            self->rebuildNow();
    });
}

void HomeWindow::rebuildNow()
{
    // Cleared first, so a select made while the new view is being built queues another rebuild
    // instead of being dropped.
    m_rebuildQueued = false;
    // m_content is a QPointer, so it is null on the first build and also after the view was
    // deleted elsewhere.
    if (m_content) {
        // Out of sight at once, gone once whatever is running has returned.
        m_contentHost->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    QWidget* view = nullptr;
    switch (m_tab) {
    case Tab::home: view = buildHome(); break;
    case Tab::history: view = buildHistory(); break;
    case Tab::vocab: view = buildVocab(); break;
    }
    m_content = view;
    m_contentHost->addWidget(view);
    // A status waits for the very next tab only.
    m_pendingStatus.clear();
}

void HomeWindow::enterEdit(const Entry& entry, Tab tab)
{
    // Set before select, so the rebuild that select queues sees which entry is being corrected.
    m_editingEntryT = entry.t;
    select(tab);
    QPointer<HomeWindow> self(this);
    // Queued after select's rebuild request. When it runs, it does nothing unless the window still
    // exists and m_editingField is set; otherwise it focuses the field and puts the caret at the
    // end.
    onMain([self] {
        if (!self || !self->m_editingField)
            return;
        QPlainTextEdit* field = self->m_editingField;
        field->setFocus();
        field->moveCursor(QTextCursor::End);
    });
}

void HomeWindow::openLogin()
{
    QPointer<HomeWindow> self(this);
    // The login window reports a finished sign-in through this callback, and self covers a home
    // window that closed in the meantime.
    LoginWindow::show([self] {
        if (self)
            self->afterLogin();
    });
}

void HomeWindow::afterLogin()
{
    // The owner's hook runs first; refresh then updates the account button and queues the rebuild
    // of the current tab.
    if (m_onLogin)
        m_onLogin();
    refresh();
}

void HomeWindow::logout()
{
    Log::i(QStringLiteral("ACCOUNT 主页退出登录"));
    // The order is sign out, drop the cache, then afterLogin, so the owner's hook and the rebuilt
    // tab both see the signed-out state.
    Backend::logout();
    // The next read loads the anonymous account's history.
    Store::dropCache();
    afterLogin();
}

void HomeWindow::accountTapped()
{
    // When signed out this goes straight to login; when signed in it first asks whether to switch
    // account, sign out or cancel.
    if (storedToken().isEmpty()) {
        openLogin();
        return;
    }
    QString name = Platform::get().defaults().string(QStringLiteral("username"));
    if (name.isEmpty())
        name = QStringLiteral("已登录");
    // open() shows the box window-modal and returns at once; WA_DeleteOnClose frees it after any
    // of its buttons closes it.
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("账号"), QStringLiteral("账号:") + name,
                                QMessageBox::NoButton, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text, so a username containing markup is shown literally.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("可切换到别的账号,或退出登录。\n共享电脑用完请退出登录——退出后别人看不到你的历史。"));
    QPushButton* switchBtn = box->addButton(QStringLiteral("切换账号"), QMessageBox::AcceptRole);
    QPushButton* logoutBtn = box->addButton(QStringLiteral("退出登录"), QMessageBox::DestructiveRole);
    QPushButton* cancelBtn = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(switchBtn);
    box->setEscapeButton(cancelBtn);
    QPointer<HomeWindow> self(this);
    // The buttons are only compared by address, never dereferenced. Cancel and Escape match
    // neither, so they just close the box.
    connect(box, &QMessageBox::buttonClicked, this, [self, switchBtn, logoutBtn](QAbstractButton* clicked) {
        if (!self)
            return;
        if (clicked == switchBtn)
            self->openLogin();
        else if (clicked == logoutBtn)
            self->logout();
    });
    box->open();
}

QString HomeWindow::relativeTime(double t, double nowT)
{
    // d is in seconds. A t in the future gives a negative d, which also falls under the first
    // case.
    const double d = nowT - t;
    if (d < 60)
        return QStringLiteral("刚刚");
    // Whole units, truncated: 119 s gives 1 minute and 7199 s gives 1 hour.
    if (d < 3600)
        return QString::number(qint64(d / 60)) + QStringLiteral(" 分钟前");
    if (d < 86400)
        return QString::number(qint64(d / 3600)) + QStringLiteral(" 小时前");
    // Older than a day, the entry shows its local month, day and 24-hour time, taken from t
    // converted to rounded milliseconds.
    const double ms = std::round(t * 1000.0);
    // Outside what a date can hold (an absurd imported time) there is nothing to show.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.64e18)
        return QStringLiteral("—");
    return QDateTime::fromMSecsSinceEpoch(qint64(ms)).toLocalTime().toString(QStringLiteral("M月d日 HH:mm"));
}

QString HomeWindow::relativeTime(double t)
{
    using namespace std::chrono;
    // The current time as fractional seconds since the Unix epoch, the unit the other overload
    // expects for both arguments.
    return relativeTime(t, duration<double>(system_clock::now().time_since_epoch()).count());
}

void HomeWindow::closeEvent(QCloseEvent* event)
{
    // The next show starts again on the dashboard, 60 entries, no correction.
    if (s_shared == this)
        s_shared = nullptr;
    // s_shared is cleared before the base handler runs, so a show() called while this window is
    // closing builds a fresh window instead of reusing this one.
    QWidget::closeEvent(event);
}
