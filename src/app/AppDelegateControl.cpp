// Commands from the command line (a desktop shortcut bound to `TaviMac --toggle`, a bar
// widget reading `--status`): each does what its key does in the current state.
#include "AppDelegate.h"

#include "ControlService.h"
#include "HotkeyNames.h"
#include "core/Log.h"
#include "engines/OnDeviceTranscriber.h"
#include "engines/VoiceSessionChoice.h"
#include "platform/Platform.h"

#include <QCoreApplication>

void AppDelegate::startControlService()
{
    QPointer<AppDelegate> self(this);
    ControlService::Commands c;
    c.toggle = [self] { if (self) self->controlToggle(); };
    c.send = [self] { if (self) self->controlSend(); };
    c.cancel = [self] { if (self) self->onEscape(); };
    c.show = [self] { if (self) self->onActivateRequest(); };
    c.status = [self] { return self ? self->statusObject() : QJsonObject(); };
    m_control = new ControlService(std::move(c), this);
    m_control->start();
}

// A tap of the hotkey, finished at once: in review it fills instead of waiting to see
// whether a second tap follows (that is --send).
void AppDelegate::controlToggle()
{
    switch (m_state) {
    case State::idle: startRecording(); break;
    case State::recording: stopAndProcess(false); break;
    case State::processing: Log::i(QStringLiteral("CTL 识别中,toggle 不做事")); break;
    case State::reviewing: confirmType(false); break;
    }
}

void AppDelegate::controlSend()
{
    if (m_state == State::reviewing)
        confirmType(true);
    else
        Log::i(QStringLiteral("CTL 没有待确认的结果,send 不做事 state=") + stateName(m_state));
}

QJsonObject AppDelegate::statusObject() const
{
    Defaults& defaults = Platform::get().defaults();
    QString engine;
    if (!boolDefaultTrue(QStringLiteral("useStreaming")))
        engine = QStringLiteral("upload");
    else if (VoiceSessionChoice::decide(defaults, OnDeviceTranscriber::modelAvailable()) == VoiceSessionChoice::Engine::OnDevice)
        engine = QStringLiteral("onDevice");
    else
        engine = QStringLiteral("streaming");
    return QJsonObject{
        {QStringLiteral("state"), stateName(m_state)},
        {QStringLiteral("engine"), engine},
        {QStringLiteral("signedIn"), !defaults.string(QStringLiteral("token")).isEmpty()},
        {QStringLiteral("hotkey"), hotKeyName()},
        {QStringLiteral("quickReplyKey"), HotkeyNames::keyName(qrHotKey(), HotkeyController::qrIsModifier())},
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
    };
}
