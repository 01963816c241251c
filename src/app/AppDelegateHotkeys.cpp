// The dictation hotkey, Esc, quick replies and the hotkey recorder.
#include "AppDelegate.h"

#include "HotkeyNames.h"
#include "core/Typer.h"
#include "engines/Backend.h"
#include "engines/LocalMode.h"
#include "platform/Platform.h"
#include "ui/HomeWindow.h"
#include "ui/HotkeyRecorder.h"
#include "ui/QuickReplyHUD.h"

#include <QPointer>

#include <memory>

// Builds the HotkeyController on first use and hands it callbacks into this delegate. Each
// callback holds a QPointer, so once the delegate is gone the callbacks do nothing, and state
// reports 0.
HotkeyController& AppDelegate::hotkeys()
{
    if (!m_hotkeys) {
        QPointer<AppDelegate> self(this);
        HotkeyController::Host host;
        host.state = [self] { return self ? int(self->state()) : 0; };
        host.startRecording = [self] { if (self) self->startRecording(); };
        host.stopAndProcess = [self](bool autoEnded) { if (self) self->stopAndProcess(autoEnded); };
        host.reviewGestureDown = [self] { if (self) self->reviewGestureDown(); };
        host.hotkeyUp = [self] { if (self) self->hotkeyUp(); };
        host.onEscape = [self] { if (self) self->onEscape(); };
        // With no stored token and local mode off, an empty list is returned and no request is
        // made; otherwise the phrases are fetched with a GET.
        host.fetchPhrases = [] {
            // Signed out, there are no phrases to have.
            if (Platform::get().defaults().string(QStringLiteral("token")).isEmpty() && !LocalMode::active())
                return QStringList();
            return Backend::quickReplyReq(QStringLiteral("/api/quick_replies"), "GET");
        };
        host.typePhrase = [](const QString& phrase) { Typer::type(phrase); };
        // qrHUD: its panel is built only while the arming key is held.
        auto hud = std::make_shared<QuickReplyHUD>();
        host.showHud = [hud](const QStringList& phrases) { hud->show(phrases); };
        host.hideHud = [hud] { hud->hide(); };
        m_hotkeys = std::make_unique<HotkeyController>(std::move(host));
    }
    return *m_hotkeys;
}

// These forward to the controller and build it on first call; hotKey, qrHotKey and the name
// lookups use static functions and do not build it.
void AppDelegate::setupMonitor() { hotkeys().setupMonitor(); }
void AppDelegate::onEvent(const KeyEvent& event) { hotkeys().onEvent(event); }
void AppDelegate::setupEscTap() { hotkeys().setupEscTap(); }
void AppDelegate::qrArm() { hotkeys().qrArm(); }
void AppDelegate::qrDisarm() { hotkeys().qrDisarm(); }
bool AppDelegate::qrFireFromTap(int keycode) { return hotkeys().qrFireFromTap(keycode); }
std::optional<int> AppDelegate::qrDigitSlot(int keycode) { return HotkeyNames::qrDigitSlot(keycode); }
void AppDelegate::qrRefreshPhrases() { hotkeys().qrRefreshPhrases(); }
int AppDelegate::hotKey() const { return HotkeyController::hotKey(); }
int AppDelegate::qrHotKey() const { return HotkeyController::qrHotKey(); }
QString AppDelegate::keyName(int code, bool isModifier) { return HotkeyNames::keyName(code, isModifier); }

QString AppDelegate::hotKeyName() const
{
    return HotkeyNames::keyName(hotKey(), HotkeyController::hotIsModifier());
}

QString AppDelegate::hotKeyHint() const
{
    return HotkeyNames::hint(hotKey(), HotkeyController::hotIsModifier());
}

void AppDelegate::setHotkey()
{
    QPointer<AppDelegate> self(this);
    // The recorded key is saved to defaults before self is checked, so the choice is kept even if
    // the delegate is gone. After that the keys are watched again, and the menu and home window
    // show the new name.
    HotkeyRecorder::record([self](int keyCode, bool isModifier) {
        Defaults& defaults = Platform::get().defaults();
        defaults.setValue(QStringLiteral("hotKey"), qint64(keyCode));
        defaults.setValue(QStringLiteral("hotIsModifier"), isModifier);
        if (!self)
            return;
        self->hotkeys().watchKeys();
        self->setupMenu();
        if (HomeWindow* home = HomeWindow::shared())
            home->setHotKeyName(self->hotKeyName());
    });
}
