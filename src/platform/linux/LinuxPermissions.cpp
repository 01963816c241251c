#include "LinuxPermissions.h"
#include "PulseAudioInput.h"
#include "X11Display.h"

#include <QProcess>
#include <QStandardPaths>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

bool LinuxPermissions::accessibilityTrusted(bool prompt)
{
    (void)prompt;
    return X11Display::hasXTest();
}

bool LinuxPermissions::inputMonitoring()
{
    if (!X11Display::available())
        return false;
    // A connection of its own: XIQueryVersion fixes the version a connection speaks, and
    // the shared one is the keyboard monitor's business.
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    int opcode = 0, ev = 0, err = 0;
    int major = 2, minor = 0;
    const bool ok = XQueryExtension(d, "XInputExtension", &opcode, &ev, &err)
        && XIQueryVersion(d, &major, &minor) == Success && major >= 2;
    XCloseDisplay(d);
    return ok;
}

Permissions::Mic LinuxPermissions::micStatus()
{
    return PulseAudioInput::hasCaptureDevice() ? Mic::Authorized : Mic::Denied;
}

void LinuxPermissions::requestMic(std::function<void(bool)> done)
{
    const bool granted = micStatus() == Mic::Authorized;
    if (done)
        done(granted);
}

bool LinuxPermissions::openSettings(Area area)
{
    struct Panel { const char* program; QStringList args; };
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
    if (area == Area::Microphone)
        panels.append(Panel{"pavucontrol", {QStringLiteral("--tab=4")}});
    for (const Panel& p : panels) {
        const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(p.program));
        if (!exe.isEmpty() && QProcess::startDetached(exe, p.args))
            return true;
    }
    return false;
}
