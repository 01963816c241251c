/*
 * Steps through the onboarding wizard one step at a time. m_idx picks the step, and render()
 * rebuilds every label and button for it and resets the per-step state. Info steps advance on the
 * primary button. Trial steps wait for a matching TrialEvent from the host, with a timer that
 * turns the status into a hint. A repeating timer polls action steps until their done check flips.
 * s_current keeps one window at a time, and teardown, run on close or destruction, unhooks the
 * host and clears the saved step unless a relaunch will resume at it.
 */
#include "OnboardingWindow.h"

#include "CalloutPlacement.h"
#include "CalloutWindow.h"
#include "ClosureButton.h"
#include "EmphasisText.h"
#include "OnboardingPlacement.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/Platform.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Written only before a relaunch; removed when the wizard finishes and in teardown unless
// resuming.
const QString kStepKey = QStringLiteral("onboardStep");
const QColor kGreen(0x1e, 0x9e, 0x3e);
const QColor kOrange(0xd9, 0x73, 0x06);
// Room for the title bar the window manager adds, until the real frame is known.
constexpr int kTitleBarGuess = 30;

QFont sized(QFont f, int pixelSize, bool bold = false)
{
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QLabel* label(QWidget* parent, int pixelSize, bool bold = false)
{
    auto* l = new QLabel(parent);
    l->setFont(sized(l->font(), pixelSize, bold));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}
} // namespace

// Turns null when the window is deleted on close, so present() then builds a new one.
QPointer<OnboardingWindow> OnboardingWindow::s_current;

OnboardingWindow* OnboardingWindow::current()
{
    return s_current.data();
}

// When a window is already open, host and startAt are ignored and that window is just raised.
OnboardingWindow* OnboardingWindow::present(OnboardingHost host, int startAt)
{
    OnboardingWindow* w = s_current.data();
    if (!w) {
        w = new OnboardingWindow(std::move(host), startAt);
        s_current = w;
        w->place();
        w->show();
        Log::i(QStringLiteral("APP 打开新手引导 step=%1").arg(w->m_idx + 1));
    }
    w->raise();
    w->activateWindow();
    return w;
}

OnboardingWindow::OnboardingWindow(OnboardingHost host, int startAt)
    : QWidget(nullptr, Qt::Window)
    , m_host(std::move(host))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("新手向导 · 音豆"));
    buildSteps();
    // A saved index past the end is pulled back, e.g. 9 with 7 steps opens step 6.
    m_idx = std::clamp(startAt, 0, int(m_steps.size()) - 1);
    buildViews();

    QPointer<OnboardingWindow> self(this);
    if (m_host.setTrialReceiver) {
        // Events may come from any thread: onMain moves them to the main thread, and the self
        // check drops them once the window is gone.
        m_host.setTrialReceiver([self](TrialEvent e) {
            onMain([self, e] { if (self) self->onTrialEvent(e); });
        });
    }
    m_timer = new QTimer(this);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &OnboardingWindow::tick);
    m_timer->start();
    m_trialTimeout = new QTimer(this);
    m_trialTimeout->setSingleShot(true);
    // The timer may fire after the step changed, so it acts only while a trial step is shown.
    connect(m_trialTimeout, &QTimer::timeout, this, [this] {
        if (step().kind == WStep::Kind::trial)
            trialTimedOut(step().event);
    });
    render();
}

// teardown guards itself, so running it here after closeEvent does nothing.
OnboardingWindow::~OnboardingWindow()
{
    teardown();
}

void OnboardingWindow::buildViews()
{
    setFixedWidth(kWidth);
    setMinimumHeight(kHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(26, 22, 26, 22);
    stack->setSpacing(12);

    m_progress = label(this, 12);
    QPalette secondary = m_progress->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_progress->setPalette(secondary);
    stack->addWidget(m_progress);

    m_emoji = label(this, 44);
    m_emoji->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_emoji);

    m_titleField = label(this, 21, true);
    stack->addWidget(m_titleField);

    m_descField = label(this, 15);
    m_descField->setTextFormat(Qt::RichText);
    // The margins are 26 on each side, so this fills the content width.
    m_descField->setFixedWidth(kWidth - 52);
    stack->addWidget(m_descField);

    m_statusField = label(this, 15, true);
    stack->addWidget(m_statusField);

    m_demoField = new QLineEdit(this);
    m_demoField->setFont(sized(m_demoField->font(), 15));
    m_demoField->setFixedHeight(34);
    m_demoField->setPlaceholderText(QStringLiteral("把光标点进来，再按热键，字会出现在这里 👇"));
    m_demoField->setAccessibleName(m_demoField->placeholderText());
    m_demoField->hide();
    stack->addWidget(m_demoField);
    stack->addStretch(1);

    QPointer<OnboardingWindow> self(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_backBtn = new ClosureButton(QStringLiteral("‹ 上一步"), [self] { if (self) self->backTap(); }, this);
    m_backBtn->setFlat(true);
    m_skipBtn = new ClosureButton(QStringLiteral("跳过这步"), [self] { if (self) self->skipTap(); }, this);
    m_skipBtn->setFlat(true);
    m_secondaryBtn = new ClosureButton(QString(), [self] { if (self) self->secondaryTap(); }, this);
    m_primaryBtn = new ClosureButton(QString(), [self] { if (self) self->primaryTap(); }, this);
    m_primaryBtn->setDefault(true);
    m_primaryBtn->setMinimumHeight(36);
    m_primaryBtn->setFont(sized(m_primaryBtn->font(), 15, true));
    row->addWidget(m_backBtn);
    row->addWidget(m_skipBtn);
    row->addStretch(1);
    row->addWidget(m_secondaryBtn);
    row->addWidget(m_primaryBtn);
    stack->addLayout(row);
}

void OnboardingWindow::place()
{
    adjustSize();
    // Uses the screen under the mouse, then the primary one; with no screen the window stays where
    // it is.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    std::optional<QRect> avoid;
    if (m_host.iconRect) {
        if (const std::optional<QRect> icon = m_host.iconRect()) {
            QScreen* iconScreen = QGuiApplication::screenAt(icon->center());
            const QRect iconArea = iconScreen ? iconScreen->availableGeometry() : area;
            // The callout of the first step hangs beside the icon: keep both in sight.
            avoid = icon->united(CalloutPlacement::place(*icon, iconArea).frame);
        }
    }
    // Before the window manager has framed the window, its frame equals its client size, so room
    // for a title bar is added.
    QSize frame = frameGeometry().size();
    if (frame == size())
        frame += QSize(0, kTitleBarGuess);
    move(OnboardingPlacement::place(frame, area, avoid));
}

void OnboardingWindow::setStatus(const QString& text, const QColor& color)
{
    m_statusField->setText(text);
    QPalette p = m_statusField->palette();
    p.setColor(QPalette::WindowText, color);
    m_statusField->setPalette(p);
    m_statusField->setVisible(!text.isEmpty());
}

// A missing hook counts as a tray being present.
bool OnboardingWindow::trayAvailable() const
{
    return !m_host.trayAvailable || m_host.trayAvailable();
}

bool OnboardingWindow::iconAtBottom() const
{
    // Compared with the centre of the full screen; when the icon's place is unknown, the top is
    // assumed.
    const std::optional<QRect> icon = m_host.iconRect ? m_host.iconRect() : std::nullopt;
    if (!icon)
        return false;
    QScreen* screen = QGuiApplication::screenAt(icon->center());
    return screen && icon->center().y() > screen->geometry().center().y();
}

void OnboardingWindow::flashIcon(bool on)
{
    if (m_host.flashIcon)
        m_host.flashIcon(on);
}

void OnboardingWindow::render()
{
    // Clears everything the previous step may have left behind: flashing, callout, hint timer,
    // secondary action and the relaunch meaning of skip.
    flashIcon(false);
    hideCallout();
    m_trialTimeout->stop();
    m_hintShown = false;
    m_secondaryAction = nullptr;
    m_skipIsRelaunch = false;
    const WStep& s = step();
    // Only action steps can open already done; trial steps always start undone.
    m_stepDone = s.kind == WStep::Kind::action && s.done && s.done();

    m_progress->setText(QStringLiteral("第 %1 / %2 步").arg(m_idx + 1).arg(m_steps.size()));
    m_emoji->setText(s.emoji);
    m_titleField->setText(s.title);
    QString desc = s.desc;
    if (s.pointToIcon) {
        // A tray may sit in a panel at the top or the bottom of the screen.
        desc = (iconAtBottom() ? QStringLiteral("它在屏幕**最下面**那一排。") : QStringLiteral("它在屏幕**最上面**那一排。"))
            + QStringLiteral("\n现在它**正黄色闪烁**，跟着黄色箭头看。\n\n**👉 用鼠标点一下它。**");
    }
    m_descField->setText(EmphasisText::toHtml(desc));
    m_descField->setAccessibleName(EmphasisText::plain(desc));
    m_demoField->setVisible(s.showDemoField);
    if (s.showDemoField)
        m_demoField->clear();
    m_backBtn->setVisible(m_idx > 0);
    m_secondaryBtn->hide();
    m_skipBtn->hide();
    m_skipBtn->setText(QStringLiteral("跳过这步"));

    switch (s.kind) {
    case WStep::Kind::info:
        setStatus(QString(), palette().color(QPalette::PlaceholderText));
        // On the last step the primary button finishes the wizard.
        m_primaryBtn->setText(m_idx == stepCount() - 1 ? QStringLiteral("完成 ✓") : QStringLiteral("下一步 ›"));
        m_primaryBtn->setEnabled(true);
        break;
    case WStep::Kind::trial:
        renderTrial(s);
        break;
    case WStep::Kind::action:
        renderAction(s);
        break;
    }
}

void OnboardingWindow::renderTrial(const WStep& s)
{
    if (s.pointToIcon) {
        // Remembered so tick can re-render when a tray appears or goes away.
        m_trayWhenRendered = trayAvailable();
        m_skipBtn->show();
        if (!m_trayWhenRendered) {
            // Nothing to click: say so, and let the user go on.
            setStatus(QStringLiteral("⚠️ 这个桌面没有系统托盘，「🎤 音豆」图标显示不出来。\n点「跳过这步」继续，热键照样能用。"), kOrange);
            m_primaryBtn->setText(QStringLiteral("做对会自动过 ›"));
            m_primaryBtn->setEnabled(false);
            return;
        }
        const bool bottom = iconAtBottom();
        setStatus(bottom ? QStringLiteral("⭕ 点一下屏幕最底下、黄色闪动的「🎤 音豆」")
                         : QStringLiteral("⭕ 点一下屏幕最顶上、黄色闪动的「🎤 音豆」"),
                  palette().color(QPalette::PlaceholderText));
        m_primaryBtn->setText(bottom ? QStringLiteral("↓ 先点开下面的图标") : QStringLiteral("↑ 先点开上面的图标"));
        m_primaryBtn->setEnabled(false);
        flashIcon(true);
        showCallout();
        startTrialTimeout(s.event);
        return;
    }
    setStatus(QStringLiteral("⭕ 照上面做，做对了会自动跳下一步"), palette().color(QPalette::PlaceholderText));
    m_primaryBtn->setText(QStringLiteral("做对会自动过 ›"));
    m_primaryBtn->setEnabled(false);
    if (s.showDemoField)
        m_demoField->setFocus();
    if (s.skippable) {
        m_skipBtn->setText(QStringLiteral("我会了，跳过 ›"));
        m_skipBtn->show();
    }
    startTrialTimeout(s.event);
}

void OnboardingWindow::renderAction(const WStep& s)
{
    m_primaryBtn->setText(QStringLiteral("下一步 ›"));
    // Next becomes usable once the step is done or its button has been tried at least once.
    m_primaryBtn->setEnabled(m_stepDone || m_actionTried);
    m_secondaryBtn->setText(m_stepDone ? QStringLiteral("重新打开设置") : s.btn);
    m_secondaryBtn->show();
    QPointer<OnboardingWindow> self(this);
    const int at = m_idx;
    // Tied to the step it was made for; both checks drop the action if the step changed or the
    // window closed.
    m_secondaryAction = [self, at] {
        if (!self || self->m_idx != at)
            return;
        if (const std::function<void()> run = self->step().run)
            run();
        // The step's button may have opened a window that took this one's place.
        if (!self || self->m_idx != at)
            return;
        self->m_actionTried = true;
        self->render();
    };
    if (m_stepDone) {
        setStatus(QStringLiteral("✅ 已开启，点「下一步」"), kGreen);
    } else if (m_actionTried) {
        // Linux grants these without a restart; a restart makes the app look again.
        setStatus(QStringLiteral("开好了就点「下一步」。\n（没自动打勾也可以先往下走；改了系统设置后点「↻ 重启生效」，让音豆重新检查）"),
                  kOrange);
        m_skipBtn->setText(QStringLiteral("↻ 重启生效"));
        m_skipBtn->show();
        m_skipIsRelaunch = true;
    } else {
        setStatus(s.todo.isEmpty() ? QStringLiteral("👉 先点「") + s.btn + QStringLiteral("」，在打开的系统设置里看看这一项") : s.todo,
                  palette().color(QPalette::PlaceholderText));
    }
}

void OnboardingWindow::startTrialTimeout(TrialEvent e)
{
    // hintSeconds gives seconds; QTimer wants milliseconds.
    m_trialTimeout->start(hintSeconds(e) * 1000);
}

void OnboardingWindow::trialTimedOut(TrialEvent e)
{
    // A success that came first suppresses the hint.
    if (m_stepDone)
        return;
    m_hintShown = true;
    // Recolours the current text, which menuOpened keeps unchanged.
    setStatus(m_statusField->text(), kOrange);
    m_skipBtn->show();
    const QString k = m_host.hotKeyName;
    QPointer<OnboardingWindow> self(this);
    // Turns skip into a relaunch that resumes at this step.
    auto offerRelaunch = [this] {
        m_skipBtn->setText(QStringLiteral("↻ 开好了·重启生效"));
        m_skipIsRelaunch = true;
    };
    switch (e) {
    case TrialEvent::menuOpened:
        break;
    case TrialEvent::recordingStarted:
        setStatus(QStringLiteral("没看到录音条、没反应？\n① 确认按的是【") + k + QStringLiteral("】——") + m_host.hotKeyHint
                      + QStringLiteral("\n② 或「输入监控」没开 → 点「去开启」，开完点「↻ 重启生效」"),
                  kOrange);
        m_secondaryBtn->setText(QStringLiteral("去开启「输入监控」"));
        m_secondaryBtn->show();
        m_secondaryAction = [self] {
            Platform::get().permissions().requestInputMonitoring();
            openSettings(Permissions::Area::InputMonitoring, self);
        };
        offerRelaunch();
        break;
    case TrialEvent::resultReady:
        setStatus(QStringLiteral("还没出字？\n① 先按热键开始 → 说一句 → 再按热键停止\n② 网络慢也会等几秒，可再试一次"), kOrange);
        break;
    case TrialEvent::filled:
        setStatus(QStringLiteral("字没填进来？\n① 先把光标点进上面的白框 👆\n② 或「辅助功能」没开 → 点「去开启」，开完点「↻ 重启生效」"), kOrange);
        m_secondaryBtn->setText(QStringLiteral("去开启「辅助功能」"));
        m_secondaryBtn->show();
        m_secondaryAction = [self] {
            Platform::get().permissions().accessibilityTrusted(true);
            openSettings(Permissions::Area::Accessibility, self);
        };
        offerRelaunch();
        break;
    case TrialEvent::sent:
        setStatus(QStringLiteral("还没发送？\n① 先按热键说一句、再按停止出结果\n② 然后对着白框「快速按两下热键」（双击）"), kOrange);
        break;
    case TrialEvent::reRecorded:
        setStatus(QStringLiteral("没触发重说？\n① 先按热键说一句、再按停止出结果\n② 然后「按住热键不放」约半秒别松"), kOrange);
        break;
    case TrialEvent::canceled:
        setStatus(QStringLiteral("① 先按热键开始录音\n② 再按一下键盘左上角的【Esc】键取消"), kOrange);
        break;
    }
}

void OnboardingWindow::showCallout()
{
    // Any old callout goes first, so at most one is shown.
    hideCallout();
    const std::optional<QRect> icon = m_host.iconRect ? m_host.iconRect() : std::nullopt;
    if (!icon)
        return; // the poll tries again once the tray says where the icon is
    QScreen* screen = QGuiApplication::screenAt(icon->center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_callout = new CalloutWindow(CalloutPlacement::place(*icon, screen->availableGeometry()),
                                  QStringLiteral("「🎤 音豆」在这里！\n点开它，就自动进入下一步"));
    m_callout->orderFront();
    // The tray may have placed the icon only after this window was: step out of its way.
    if (isVisible() && (frameGeometry().intersects(*icon) || frameGeometry().intersects(m_callout->geometry())))
        place();
}

CalloutWindow* OnboardingWindow::callout() const
{
    return m_callout.data();
}

void OnboardingWindow::hideCallout()
{
    // deleteLater, since this may run from within the callout's own events.
    if (m_callout) {
        m_callout->hide();
        m_callout->deleteLater();
    }
    m_callout = nullptr;
}

// Runs every kTickMs. An action step re-renders only when its done state changes, so the view is
// not reset on every tick.
void OnboardingWindow::tick()
{
    const WStep& s = step();
    if (s.kind == WStep::Kind::action) {
        const bool done = s.done && s.done();
        if (done != m_stepDone)
            render();
        return;
    }
    // For the icon step, a change in the tray re-renders, and a missing callout is retried once
    // the icon's rectangle is known.
    if (s.pointToIcon && !m_stepDone) {
        if (trayAvailable() != m_trayWhenRendered)
            render();
        else if (m_trayWhenRendered && !m_callout)
            showCallout();
    }
}

void OnboardingWindow::onTrialEvent(TrialEvent e)
{
    const WStep& s = step();
    // Events for other steps, and repeats after success, are ignored.
    if (s.kind != WStep::Kind::trial || s.event != e || m_stepDone)
        return;
    m_trialTimeout->stop();
    m_stepDone = true;
    setStatus(QStringLiteral("✅ 做对了！"), kGreen);
    if (s.pointToIcon) {
        flashIcon(false);
        hideCallout();
    }
    // The advance belongs to this step: a step change in between (skip, back) drops it.
    QPointer<OnboardingWindow> self(this);
    const int at = m_idx;
    // Any earlier scheduled advance is cancelled, so a single advance stays pending.
    m_pendingAdvance.cancel();
    m_pendingAdvance = onMainAfter(kAdvanceAfterSecs, [self, at] {
        if (self && self->m_idx == at && self->m_stepDone)
            self->advanceOrFinish();
    });
}

void OnboardingWindow::primaryTap()
{
    advanceOrFinish();
}

void OnboardingWindow::secondaryTap()
{
    if (const std::function<void()> action = m_secondaryAction)
        action();
}

void OnboardingWindow::backTap()
{
    if (m_idx == 0)
        return;
    m_pendingAdvance.cancel();
    m_actionTried = false;
    --m_idx;
    render();
}

void OnboardingWindow::skipTap()
{
    if (m_skipIsRelaunch) {
        // The index is saved and m_resuming set, so teardown keeps the key for the relaunched
        // process.
        Platform::get().defaults().setValue(kStepKey, qint64(m_idx));
        m_resuming = true;
        Log::i(QStringLiteral("APP 新手引导请求重启 step=%1").arg(m_idx + 1));
        if (m_host.relaunch)
            m_host.relaunch();
        return;
    }
    advanceOrFinish();
}

// Stops the pending advance and the hint timer so neither acts on the next step.
void OnboardingWindow::advanceOrFinish()
{
    m_pendingAdvance.cancel();
    m_actionTried = false;
    m_trialTimeout->stop();
    if (m_idx + 1 < stepCount()) {
        ++m_idx;
        render();
        return;
    }
    Platform::get().defaults().remove(kStepKey);
    Log::i(QStringLiteral("APP 新手引导完成"));
    // onFinish is copied before close(), because closing deletes the window and m_host with it.
    const std::function<void()> finished = m_host.onFinish;
    close();
    if (finished)
        finished();
}

void OnboardingWindow::closeEvent(QCloseEvent* event)
{
    teardown();
    event->accept();
}

void OnboardingWindow::teardown()
{
    // Safe to call twice: from closeEvent and again from the destructor.
    if (m_tornDown)
        return;
    m_tornDown = true;
    // Only clears s_current if it still points here.
    if (s_current == this)
        s_current = nullptr;
    m_timer->stop();
    m_trialTimeout->stop();
    m_pendingAdvance.cancel();
    // An empty function unregisters this window from practice events.
    if (m_host.setTrialReceiver)
        m_host.setTrialReceiver({});
    flashIcon(false);
    hideCallout();
    if (!m_resuming)
        Platform::get().defaults().remove(kStepKey);
}
