/*
 * Answers the permission questions with what Linux can actually check: XTest for synthesising
 * input, an XInput2 version query for reading raw keys, and the shared audio client's device
 * answer for the microphone. The audio client is fetched lazily under a mutex and reused by both
 * microphone calls. micStatus reads the client's cache and never blocks the main thread.
 * requestMic hands its work to the client's thread and answers through the callback. openSettings
 * tries settings programs in order and stops at the first one that starts.
 */
#include "LinuxPermissions.h"
#include "PulseClient.h"
#include "X11Display.h"
#include "../PlatformNote.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {
// Off the main thread, how long a first answer from the audio server is waited for.
constexpr int kFirstAnswerWaitMs = 200;
// How long requestMic() waits for the server before it answers from what it knows.
constexpr pa_usec_t kRequestBound = 2 * PA_USEC_PER_SEC;

// With no QCoreApplication yet, this returns false, so such a caller counts as off the main thread
// and may wait.
bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

LinuxPermissions::LinuxPermissions() = default;
LinuxPermissions::~LinuxPermissions() = default;

// m_pulse is only assigned here; the mutex keeps two first callers from both fetching the shared
// client.
PulseClient& LinuxPermissions::pulse()
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (!m_pulse)
        m_pulse = PulseClient::shared();
    return *m_pulse;
}

// No prompt exists on X11, so the answer is simply whether the XTest extension is there.
bool LinuxPermissions::accessibilityTrusted(bool prompt)
{
    (void)prompt;
    return X11Display::hasXTest();
}

bool LinuxPermissions::inputMonitoring()
{
    // Asked each time the menu is built and while the wizard polls: one connection is enough.
    if (m_xi2Seen)
        return true;
    if (!X11Display::available())
        return false;
    // A connection of its own: XIQueryVersion fixes the version a connection speaks, and
    // the shared one is the keyboard monitor's business.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    int opcode = 0, ev = 0, err = 0;
    // In-out values: 2.0 is what we ask for, and the server writes back the version it speaks,
    // which must still have major 2 or more.
    int major = 2, minor = 0;
    const bool ok = XQueryExtension(d, "XInputExtension", &opcode, &ev, &err)
        && XIQueryVersion(d, &major, &minor) == Success && major >= 2;
    XCloseDisplay(d);
    // Only success is remembered; a false answer is asked again on the next call.
    if (ok)
        m_xi2Seen = true;
    return ok;
}

Permissions::Mic LinuxPermissions::micStatus()
{
    PulseClient& client = pulse();
    if (!client.running())
        return Mic::Denied;
    // A wait of 0 on the main thread reads only the cache. A definite answer clears m_noted, so a
    // later Unknown is logged again.
    switch (client.waitForDevices(onMainThread() ? 0 : kFirstAnswerWaitMs)) {
    case PulseClient::Devices::Present:
        m_noted = false;
        return Mic::Authorized;
    case PulseClient::Devices::Absent:
        m_noted = false;
        return Mic::Denied;
    case PulseClient::Devices::Unknown:
        break;
    }
    // exchange() logs once per run of Unknown answers, not once per call.
    if (!m_noted.exchange(true))
        PlatformNote::write(QStringLiteral("REC 麦克风状态未知: 音频服务器还没有回答,暂报「未决定」,回答后再定"));
    return Mic::NotDetermined;
}

void LinuxPermissions::requestMic(std::function<void(bool)> done)
{
    PulseClient& client = pulse();
    // With no audio server, the callback gets false at once, on the caller's thread.
    if (!client.running()) {
        if (done)
            done(false);
        return;
    }
    // The callback fires when devices are known or after 2 s. Only Absent counts as refusal: a
    // timeout with no known state (Unknown) still calls done(true).
    client.run([&client, done = std::move(done)] {
        client.whenDevicesKnown(kRequestBound, [done](PulseClient::Devices d, bool answered) {
            if (!answered)
                PlatformNote::write(d == PulseClient::Devices::Unknown
                                   ? QStringLiteral("REC 麦克风授权: 音频服务器 2 秒内没有回答,先按已授权处理,录音时再报错")
                                   : QStringLiteral("REC 麦克风授权: 音频服务器 2 秒内没有回答,按它上次说的处理"));
            if (done)
                done(d != PulseClient::Devices::Absent);
        });
    });
}

bool LinuxPermissions::openSettings(Area area)
{
    struct Panel { const char* program; QStringList args; };
    // Matched lowercased and by substring, so a list value such as "ubuntu:GNOME" still selects
    // the GNOME panel.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    QList<Panel> panels;
    if (desktop.contains("gnome") || desktop.contains("unity") || desktop.contains("budgie")) {
        const char* page = area == Area::Microphone ? "sound" : area == Area::Accessibility ? "universal-access" : "keyboard";
        panels.append(Panel{"gnome-control-center", {QString::fromLatin1(page)}});
    } else if (desktop.contains("kde")) {
        const char* page = area == Area::Microphone ? "kcm_pulseaudio" : area == Area::Accessibility ? "kcm_access" : "kcm_keyboard";
        panels.append(Panel{"systemsettings", {QString::fromLatin1(page)}});
    } else if (desktop.contains("xfce")) {
        panels.append(Panel{area == Area::Microphone ? "pavucontrol" : "xfce4-settings-manager", {}});
    }
    // For the microphone, pavucontrol is always tried last as a fallback.
    if (area == Area::Microphone)
        panels.append(Panel{"pavucontrol", {QStringLiteral("--tab=4")}});
    for (const Panel& p : panels) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(p.program));
        if (!exe.isEmpty() && QProcess::startDetached(exe, p.args))
            return true;
    }
    // Reached when no candidate is installed or none could be started.
    return false;
}
