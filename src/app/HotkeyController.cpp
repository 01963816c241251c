/*
 * Turns key events into dictation and quick-reply actions, reaching the rest of the app only
 * through Host callbacks. setupMonitor starts the keyboard monitors, whose events go to onEvent,
 * and the event tap, whose callbacks arrive on the tap's own thread and are moved to the main
 * thread. After each event, and each time the main loop is about to block, escTapSync makes the
 * tap swallow Esc while dictation is not idle and the digits while the quick-reply key is armed. A
 * digit fired while armed picks a phrase, which is typed in the background only once that digit's
 * key is released.
 */
#include "HotkeyController.h"

#include "HotkeyNames.h"
#include "core/Dispatch.h"
#include "core/Log.h"
#include "platform/DisplayLoss.h"
#include "platform/Platform.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kIdle = 0;
constexpr int kRecording = 1;
constexpr int kProcessing = 2;
constexpr int kReviewing = 3;

// A hotkey setting of the wrong type is read as the default; say so once per setup.
void checkKeySetting(const QString& key)
{
    const QVariant v = Platform::get().defaults().value(key);
    // Only a stored value that is neither int nor long long is reported; an unset key is not.
    if (v.isValid() && v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int)
        Log::i(QStringLiteral("DIAG 设置 %1 不是整数(%2),用默认键").arg(key, v.toString()));
}
} // namespace

HotkeyController::HotkeyController(Host host, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
{
}

HotkeyController::~HotkeyController()
{
    if (m_idleHook)
        disconnect(m_idleHook);
    if (m_escTapWanted)
        Platform::get().eventTap().stop();
}

int HotkeyController::hotKey() { return int(Platform::get().defaults().intOr(QStringLiteral("hotKey"), KeyCode::RightOption)); }
bool HotkeyController::hotIsModifier() { return Platform::get().defaults().boolOr(QStringLiteral("hotIsModifier"), true); }
int HotkeyController::qrHotKey() { return int(Platform::get().defaults().intOr(QStringLiteral("qrHotKey"), KeyCode::RightCommand)); }
bool HotkeyController::qrIsModifier() { return Platform::get().defaults().boolOr(QStringLiteral("qrIsModifier"), true); }

void HotkeyController::setupMonitor()
{
    checkKeySetting(QStringLiteral("hotKey"));
    checkKeySetting(QStringLiteral("qrHotKey"));
    KeyboardMonitor& monitor = Platform::get().keyboardMonitor();
    monitor.stopGlobal();
    monitor.stopLocal();
    QPointer<HotkeyController> self(this);
    // The guarded pointer turns an event that arrives after this controller is gone into a no-op.
    auto handler = [self](const KeyEvent& e) { if (self) self->onEvent(e); };
    watchKeys();
    if (!monitor.startGlobal(handler)) {
        const BackendChoice::Monitor chosen = Platform::get().backends().monitor;
        Log::i(QStringLiteral("DIAG 全局键盘监听不可用(%1)")
                   .arg(chosen == BackendChoice::Monitor::None ? QStringLiteral("此桌面不提供,请用 TaviMac --toggle") : BackendChoice::name(chosen)));
    }
    monitor.startLocal(handler);
    setupEscTap();
    qrRefreshPhrases();
}

void HotkeyController::watchKeys()
{
    // The quick-reply key is left out: its digits cannot be kept from the desktop's own
    // bindings where keys must be named in advance.
    Platform::get().keyboardMonitor().watchKeys({hotKey()});
}

void HotkeyController::dispatchHotkeyDown()
{
    // The hotkey cycles through the states: idle starts recording, recording stops and processes
    // with autoEnded false, processing ignores the press, and reviewing forwards it.
    switch (state()) {
    case kIdle: if (m_host.startRecording) m_host.startRecording(); break;
    case kRecording: if (m_host.stopAndProcess) m_host.stopAndProcess(false); break;
    case kProcessing: break;
    case kReviewing: if (m_host.reviewGestureDown) m_host.reviewGestureDown(); break;
    }
}

void HotkeyController::onEvent(const KeyEvent& e)
{
    const int hot = hotKey();
    const bool hotMod = hotIsModifier();
    const int qr = qrHotKey();
    const bool qrMod = qrIsModifier();
    switch (e.type) {
    case KeyEvent::Type::FlagsChanged:
        // A modifier hotkey has no key-down of its own, so press and release are read from whether
        // its flag is set in the FlagsChanged event; for a code with no modifier row, downFlag
        // answers with the Option flag.
        if (hotMod && e.keyCode == hot) {
            if (e.flags & HotkeyNames::downFlag(hot))
                dispatchHotkeyDown();
            else if (m_host.hotkeyUp)
                m_host.hotkeyUp();
        }
        if (qrMod && e.keyCode == qr) {
            if (e.flags & HotkeyNames::downFlag(qr))
                qrArm();
            else
                qrDisarm();
        }
        break;
    case KeyEvent::Type::KeyDown:
        // Esc goes to the host before the hotkey checks, so Esc chosen as an ordinary hotkey never
        // reaches dispatchHotkeyDown here.
        if (e.keyCode == KeyCode::Escape) {
            if (m_host.onEscape)
                m_host.onEscape();
            break;
        }
        // Auto-repeat is ignored, so holding an ordinary hotkey counts as one press; its key-up is
        // not filtered.
        if (!hotMod && e.keyCode == hot && !e.isRepeat)
            dispatchHotkeyDown();
        if (!qrMod && e.keyCode == qr && !e.isRepeat)
            qrArm();
        break;
    case KeyEvent::Type::KeyUp:
        if (!hotMod && e.keyCode == hot && m_host.hotkeyUp)
            m_host.hotkeyUp();
        if (!qrMod && e.keyCode == qr)
            qrDisarm();
        break;
    }
    // Any event may have changed the dictation state or the arming, so the grabs are brought in
    // line after each one.
    escTapSync();
}

void HotkeyController::setupEscTap()
{
    // escTapSync does nothing until this is set, so the grabs start following the state from here
    // on.
    m_escTapWanted = true;
    Platform& platform = Platform::get();
    EventTap& tap = platform.eventTap();
    if (tap.isRunning()) {
        escTapSync();
        return;
    }
    Permissions& perms = platform.permissions();
    Log::i(QStringLiteral("EscTap 前置权限自检: 辅助功能(AX)=%1 输入监控(IOHID)=%2 bundlePath=%3")
               .arg(perms.accessibilityTrusted() ? "true" : "false")
               .arg(perms.inputMonitoring() ? 0 : 1)
               .arg(QCoreApplication::applicationDirPath()));
    QPointer<HotkeyController> self(this);
    // Set before start so the tap already knows which modifiers the digits arrive with.
    tap.setDigitModifiers(qrDigitModifiers());
    // The tap's handlers run on its own thread; everything they start runs on ours.
    tap.setRefusedHandler([self](const QList<TapKey>& keys) {
        onMain([self, keys] { if (self) self->onTapRefused(keys); });
    });
    const bool started = tap.start([self](const KeyEvent& e) {
        onMain([self, e] { if (self) self->onTapKey(e); });
    });
    if (!started) {
        Log::i(QStringLiteral("EscTap 创建失败(缺「输入监控」授权);已请求授权,3秒后自动重试"));
        perms.requestInputMonitoring();
        // A running retry timer means the settings page was already opened; later failures only
        // request the permission again.
        if (m_escTapRetry)
            return;
        perms.openSettings(Permissions::Area::InputMonitoring);
        m_escTapRetry = new QTimer(this);
        m_escTapRetry->setInterval(kEscTapRetryMs);
        connect(m_escTapRetry, &QTimer::timeout, this, [self] { if (self) self->setupEscTap(); });
        m_escTapRetry->start();
        return;
    }
    if (m_escTapRetry) {
        m_escTapRetry->stop();
        m_escTapRetry->deleteLater();
        m_escTapRetry = nullptr;
    }
    // A fresh tap swallows nothing; resetting the flags with it lets escTapSync see a change and
    // set whichever grabs are due.
    m_swallowingEsc = m_swallowingDigits = false;
    tap.setSwallowEscape(false);
    tap.setSwallowDigits(false);
    Log::i(QStringLiteral("EscTap 就绪(专用线程):活动会话吞 Esc;主线程卡也不冻结全系统键盘"));
    // The state changes in many places; the grabs follow it once per event-loop turn.
    if (!m_idleHook) {
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(thread()))
            m_idleHook = connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [self] { if (self) self->escTapSync(); });
    }
    escTapSync();
}

void HotkeyController::escTapSync()
{
    if (!m_escTapWanted)
        return;
    EventTap& tap = Platform::get().eventTap();
    // A stopped tap drops everything tied to it: the grabs, a pending phrase, the refused keys and
    // their retry timer.
    if (!tap.isRunning()) {
        m_swallowingEsc = m_swallowingDigits = false;
        qrDropPending();
        m_tapRefused.clear();
        if (m_escTapKeyRetry)
            m_escTapKeyRetry->stop();
        m_escTapKeyRetryAttempt = 0;
        // It stopped since it started: start over, unless the display itself is gone and
        // the app is on its way out.
        if (!m_escTapRetry && !DisplayLoss::lost())
            setupEscTap();
        return;
    }
    const bool esc = state() != kIdle;
    const bool digits = m_qrArmed;
    // Only changes are sent to the tap, so the frequent syncs make no tap calls when nothing
    // changed.
    if (esc != m_swallowingEsc) {
        m_swallowingEsc = esc;
        tap.setSwallowEscape(esc);
    }
    if (digits != m_swallowingDigits) {
        m_swallowingDigits = digits;
        // The modifiers are refreshed each time the digits are grabbed, so a changed arming key is
        // picked up.
        if (digits)
            tap.setDigitModifiers(qrDigitModifiers());
        tap.setSwallowDigits(digits);
    }
}

quint64 HotkeyController::qrDigitModifiers()
{
    return qrIsModifier() ? HotkeyNames::downFlag(qrHotKey()) : 0;
}

int HotkeyController::escTapKeyRetryDelayMs(int attempt)
{
    // Doubles with each attempt from 3000 ms: attempt 0 is 3000, 3 is 24000, and 7 would be
    // 384000, so it is capped at 300000. Bounding the shift at 20 keeps it well inside 64 bits.
    const qint64 ms = qint64(kEscTapKeyRetryFirstMs) << qBound(0, attempt, 20);
    return int(qMin<qint64>(ms, kEscTapKeyRetryMaxMs));
}

int HotkeyController::escTapKeyRetryMs() const
{
    return m_escTapKeyRetry && m_escTapKeyRetry->isActive() ? m_escTapKeyRetry->interval() : 0;
}

QString HotkeyController::tapKeyName(const TapKey& key)
{
    QString name;
    if (key.modifiers & KeyFlag::Control) name += QStringLiteral("Ctrl+");
    if (key.modifiers & KeyFlag::Option) name += QStringLiteral("Alt+");
    if (key.modifiers & KeyFlag::Shift) name += QStringLiteral("Shift+");
    if (key.modifiers & KeyFlag::Command) name += QStringLiteral("Super+");
    // Digit keys are printed by slot: slot 9 is the last character, 0.
    if (const std::optional<int> slot = HotkeyNames::qrDigitSlot(key.keyCode))
        return name + QChar(u"1234567890"[*slot]);
    return name + KeyNames::name(key.keyCode);
}

// A key another program holds is not swallowed; the rest still are. Each is named once,
// and all are tried again, less and less often, until every one is ours.
void HotkeyController::onTapRefused(const QList<TapKey>& keys)
{
    for (const TapKey& k : keys) {
        // Each key is logged once for the life of this controller, so a key refused on every retry
        // is not logged again.
        if (m_tapRefusedLogged.contains(k))
            continue;
        m_tapRefusedLogged.append(k);
        Log::i(QStringLiteral("EscTap 按键 %1 已被其他程序占用,此键不吞").arg(tapKeyName(k)));
    }
    for (const TapKey& k : std::as_const(m_tapRefused))
        if (!keys.contains(k))
            Log::i(QStringLiteral("EscTap 按键 %1 已可用,恢复吞键").arg(tapKeyName(k)));
    // The newest report replaces the list; keys missing from it were logged above as usable again.
    m_tapRefused = keys;
    if (keys.isEmpty()) {
        if (m_escTapKeyRetry)
            m_escTapKeyRetry->stop();
        m_escTapKeyRetryAttempt = 0;
        return;
    }
    if (!m_escTapKeyRetry) {
        m_escTapKeyRetry = new QTimer(this);
        m_escTapKeyRetry->setSingleShot(true);
        connect(m_escTapKeyRetry, &QTimer::timeout, this, &HotkeyController::escTapKeyRetryFired);
    }
    // A timer that is already waiting keeps its delay, so a new report does not restart the
    // backoff.
    if (!m_escTapKeyRetry->isActive())
        m_escTapKeyRetry->start(escTapKeyRetryDelayMs(m_escTapKeyRetryAttempt));
}

void HotkeyController::escTapKeyRetryFired()
{
    EventTap& tap = Platform::get().eventTap();
    // The backoff chain stops here when the tap is gone or nothing is refused; the next refusal
    // report starts it again.
    if (!tap.isRunning() || m_tapRefused.isEmpty())
        return;
    tap.retryRefused();
    ++m_escTapKeyRetryAttempt;
    m_escTapKeyRetry->start(escTapKeyRetryDelayMs(m_escTapKeyRetryAttempt));
}

void HotkeyController::onTapKey(const KeyEvent& e)
{
    if (e.type == KeyEvent::Type::KeyUp) {
        // Only the release of the digit that fired a phrase types it; see qrFireFromTap.
        if (e.keyCode == m_qrPendingKey)
            qrTypePending();
    } else if (e.keyCode == KeyCode::Escape) {
        if (m_host.onEscape)
            m_host.onEscape();
    } else {
        // Other key-downs from the tap go to quick reply, which ignores them unless the key is a
        // digit and the controller is armed.
        qrFireFromTap(e.keyCode);
    }
    escTapSync();
}

void HotkeyController::qrArm()
{
    // Repeated flag or key-down events while the key is held keep the first HUD timer.
    if (m_qrArmed)
        return;
    m_qrArmed = true;
    m_qrHudTimer.cancel();
    QPointer<HotkeyController> self(this);
    // The HUD appears only if the key is still held after the delay, so a quick tap of the arming
    // key shows nothing.
    m_qrHudTimer = onMainAfter(kHudDelaySecs, [self] {
        if (self && self->m_qrArmed && self->m_host.showHud)
            self->m_host.showHud(self->m_qrPhrases);
    });
    escTapSync();
}

void HotkeyController::qrDisarm()
{
    m_qrArmed = false;
    m_qrHudTimer.cancel();
    m_qrHudTimer = DelayedWork();
    if (m_host.hideHud)
        m_host.hideHud();
    escTapSync();
}

bool HotkeyController::qrFireFromTap(int keycode)
{
    const std::optional<int> slot = HotkeyNames::qrDigitSlot(keycode);
    if (!m_qrArmed || !slot)
        return false;
    const QStringList phrases = m_qrPhrases;
    qrDisarm();
    // A digit beyond the list still disarms and counts as handled but types nothing, e.g. slot 4
    // with three phrases.
    if (*slot < phrases.size() && m_host.typePhrase) {
        // The digit holds the whole keyboard until it is released: a paste sent before
        // then would go to the tap instead of the focused application.
        qrDropPending();
        m_qrPendingKey = keycode;
        m_qrPendingPhrase = phrases.at(*slot);
        QPointer<HotkeyController> self(this);
        // If the release is not seen within 10 s, the phrase is dropped and logged instead of
        // being typed late.
        m_qrPendingExpiry = onMainAfter(kQrReleaseWaitSecs, [self] { if (self) self->qrDropPending(); });
    }
    return true;
}

void HotkeyController::qrTypePending()
{
    m_qrPendingExpiry.cancel();
    const QString phrase = m_qrPendingPhrase;
    m_qrPendingKey = -1;
    m_qrPendingPhrase.clear();
    if (phrase.isEmpty() || !m_host.typePhrase)
        return;
    auto type = m_host.typePhrase;
    // typePhrase blocks, so it runs off the main thread; the lambda holds its own copy of the
    // function.
    onBackground([type, phrase] { type(phrase); });
}

void HotkeyController::qrDropPending()
{
    if (m_qrPendingKey < 0)
        return;
    m_qrPendingExpiry.cancel();
    Log::i(QStringLiteral("QR 数字键 %1 未见松开,短语不输入").arg(tapKeyName(TapKey{m_qrPendingKey, 0})));
    m_qrPendingKey = -1;
    m_qrPendingPhrase.clear();
}

void HotkeyController::qrRefreshPhrases()
{
    if (!m_host.fetchPhrases)
        return;
    auto fetch = m_host.fetchPhrases;
    QPointer<HotkeyController> self(this);
    // The epoch is compared again when the fetch returns: a qrForgetPhrases in between bumps it,
    // and the fetched list is discarded.
    const int epoch = m_qrPhrasesEpoch;
    onBackground([fetch, self, epoch] {
        const QStringList phrases = fetch();
        onMain([self, phrases, epoch] {
            if (self && self->m_qrPhrasesEpoch == epoch)
                self->m_qrPhrases = phrases;
        });
    });
}

void HotkeyController::qrForgetPhrases()
{
    ++m_qrPhrasesEpoch;
    m_qrPhrases.clear();
}
