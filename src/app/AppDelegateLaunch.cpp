// Launch and surfacing steps. Those whose windows or engines are not built yet keep their
// place in the launch order as named steps.
#include "AppDelegate.h"

#include "core/Dispatch.h"
#include "core/Log.h"
#include "engines/OnDevicePolisher.h"
#include "engines/PolishModelUpdater.h"
#include "platform/Platform.h"

#include "ui/CalloutPlacement.h"
#include "ui/CalloutWindow.h"
#include "ui/OnboardingWindow.h"
#include "ui/StatusItem.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>

void AppDelegate::checkPolishModel()
{
    PolishModelUpdater::checkAndDownload();
}

void AppDelegate::stopLocalPolisher()
{
    OnDevicePolisher::shared().stop();
}

void AppDelegate::surfaceAppToUser()
{
    // Bring forward what the user already has open; a window manager may still decide
    // the focus stays where it is.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->testAttribute(Qt::WA_ShowWithoutActivating) && !qobject_cast<QMenu*>(w)) {
            w->raise();
            w->activateWindow();
        }
    }
    showHome();
    startIconAttention();
    showMenuBarCallout(QStringLiteral("「🎤 音豆」已在这里 ↑\n按住热键就能说话；点图标看菜单"), 6);
    QPointer<AppDelegate> self(this);
    m_iconPulseStop.cancel();
    m_iconPulseStop = onMainAfter(6, [self] { if (self) self->stopIconAttention(); });
}

void AppDelegate::applyIconTitle(bool highlight)
{
    if (m_statusItem)
        m_statusItem->setHighlight(highlight);
}

void AppDelegate::startIconAttention()
{
    stopIconAttention();
    applyIconTitle(true);
    m_iconPulse = new QTimer(this);
    m_iconPulse->setInterval(550);
    connect(m_iconPulse, &QTimer::timeout, this, [this] {
        applyIconTitle(!(m_statusItem && m_statusItem->highlighted()));
    });
    m_iconPulse->start();
}

void AppDelegate::stopIconAttention()
{
    delete m_iconPulse;
    m_iconPulse = nullptr;
    applyIconTitle(false);
}

std::optional<QRect> AppDelegate::statusIconScreenRect() const
{
    return m_statusItem ? m_statusItem->screenRect() : std::nullopt;
}

void AppDelegate::showMenuBarCallout(const QString& text, double seconds)
{
    hideMenuBarCallout();
    placeCallout(text, seconds, kCalloutPlaceTries);
}

void AppDelegate::placeCallout(const QString& text, double seconds, int triesLeft)
{
    const std::optional<QRect> icon = statusIconScreenRect();
    if (!icon) {
        // Just after start the tray may not have taken the icon in yet.
        if (triesLeft > 0 && m_statusItem && m_statusItem->trayAvailable() && seconds > kCalloutPlaceRetrySecs) {
            QPointer<AppDelegate> self(this);
            m_calloutRetry = onMainAfter(kCalloutPlaceRetrySecs, [self, text, seconds, triesLeft] {
                if (self)
                    self->placeCallout(text, seconds - kCalloutPlaceRetrySecs, triesLeft - 1);
            });
            return;
        }
        if (!m_calloutSkipNoted) {
            m_calloutSkipNoted = true;
            Log::i(QStringLiteral("APP 托盘图标的位置未知(没有托盘,或托盘不告诉位置),不显示提示气泡"));
        }
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(icon->center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const CalloutPlacement placement = CalloutPlacement::place(*icon, screen->availableGeometry());
    QString shown = text;
    // Below a bottom panel the icon is under the callout.
    if (placement.arrowDown)
        shown.replace(QStringLiteral("↑"), QStringLiteral("↓"));
    m_launchCallout = new CalloutWindow(placement, shown);
    m_launchCallout->orderFront();
    QPointer<AppDelegate> self(this);
    m_calloutHide = onMainAfter(seconds, [self] { if (self) self->hideMenuBarCallout(); });
}

void AppDelegate::hideMenuBarCallout()
{
    m_calloutRetry.cancel();
    m_calloutHide.cancel();
    if (m_launchCallout) {
        m_launchCallout->hide();
        m_launchCallout->deleteLater();
    }
    m_launchCallout = nullptr;
}

void AppDelegate::presentOnboarding(int startAt)
{
    QPointer<AppDelegate> self(this);
    OnboardingHost host;
    host.hotKeyName = hotKeyName();
    host.hotKeyHint = hotKeyHint();
    host.setTrialReceiver = [self](std::function<void(TrialEvent)> receiver) {
        if (self)
            self->onTrial = std::move(receiver);
    };
    host.onLogin = [self] { if (self) self->accountChanged(); };
    host.flashIcon = [self](bool on) {
        if (!self)
            return;
        if (on) {
            // The wizard's flashing lasts as long as its step, not the launch pulse's 6 s.
            self->m_iconPulseStop.cancel();
            self->startIconAttention();
        } else {
            self->stopIconAttention();
        }
    };
    host.iconRect = [self] { return self ? self->statusIconScreenRect() : std::nullopt; };
    host.trayAvailable = [self] { return self && self->m_statusItem && self->m_statusItem->trayAvailable(); };
    host.relaunch = [self] { if (self) self->relaunchApp(); };
    // Without a tray nothing else shows where the app lives once the wizard is gone.
    host.onFinish = [self] {
        if (self && !(self->m_statusItem && self->m_statusItem->trayAvailable()))
            self->showHome();
    };
    OnboardingWindow::present(std::move(host), startAt);
}
