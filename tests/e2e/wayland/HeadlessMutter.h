/*
 * Starts a private dbus-daemon, then a headless mutter with Xwayland, and waits until Xwayland
 * takes clients. start() reads the bus address from a pipe and hands it to mutter with a fresh
 * runtime folder. It then polls the shared log for the public X11 display. The outcome is left in
 * the fields: skipReason, failure, or display and xauthority.
 */
#pragma once
// A headless mutter with Xwayland on a D-Bus session of its own, started before any Qt
// application object exists (a test's own Qt may connect to its Xwayland).
#include "SpawnedProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <poll.h>

namespace HeadlessMutterBounds {
// Each wait is counted in 100 ms steps, so 90 seconds allows 900 polls.
constexpr int kStartSecs = 90;
}

struct HeadlessMutter {
    QString skipReason;
    QString failure;
    QString runtime;
    QString log;
    QString display;
    QString xauthority;
    QByteArray busAddress;
    SpawnedProcess bus;
    SpawnedProcess mutter;

    // Sleeps 100 ms without any event loop, since no Qt application may exist yet.
    static void pause() { const timespec t{0, 100 * 1000 * 1000}; nanosleep(&t, nullptr); }

    void start()
    {
        if (QStandardPaths::findExecutable("mutter").isEmpty()) {
            skipReason = "mutter is not installed";
            return;
        }
        const QString home = qEnvironmentVariable("TAVI_HOME", QDir::tempPath());
        runtime = home + "/mutter-run";
        // Clearing the folder keeps a wayland-0 socket or auth file from an earlier run from
        // passing as this one's.
        QDir(runtime).removeRecursively();
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        log = home + "/mutter.log";
        QFile::remove(log);
        int fds[2];
        if (pipe(fds) != 0) {
            failure = "no pipe";
            return;
        }
        if (!bus.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, {}, log, fds[1])) {
            failure = "dbus-daemon did not start";
            return;
        }
        ::close(fds[1]);
        // The daemon prints its address once it listens.
        QByteArray line;
        char c;
        // The counter only moves on an idle poll, so the bound measures silence. Reading stops at
        // a newline, end of file or a failed read.
        for (int i = 0; i < HeadlessMutterBounds::kStartSecs * 10 && !line.endsWith('\n');) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                if (::read(fds[0], &c, 1) != 1)
                    break;
                line += c;
            } else {
                ++i;
            }
        }
        ::close(fds[0]);
        busAddress = line.trimmed();
        if (busAddress.isEmpty()) {
            failure = "dbus-daemon printed no address";
            return;
        }
        if (!mutter.start({"mutter", "--headless", "--wayland", "--virtual-monitor", "1280x720"},
                          {"DBUS_SESSION_BUS_ADDRESS=" + busAddress, "XDG_RUNTIME_DIR=" + runtime.toLocal8Bit()}, log)) {
            failure = "mutter did not start";
            return;
        }
        const QRegularExpression x11(QStringLiteral("Using public X11 display (:\\d+)"));
        for (int i = 0; i < HeadlessMutterBounds::kStartSecs * 10; ++i) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const auto m = x11.match(QString::fromUtf8(f.readAll()));
                // For the log line "Using public X11 display :1", the capture is ":1" and the
                // socket checked is /tmp/.X11-unix/X1.
                if (m.hasMatch() && QFile::exists(runtime + "/wayland-0")
                    && QFile::exists("/tmp/.X11-unix/X" + m.captured(1).mid(1))) {
                    // Xwayland lets in whoever holds the cookie mutter wrote for its clients.
                    const QStringList auth = QDir(runtime).entryList({".mutter-Xwaylandauth.*"}, QDir::Files | QDir::Hidden);
                    if (!auth.isEmpty()) {
                        display = m.captured(1);
                        xauthority = runtime + u'/' + auth.first();
                        return;
                    }
                }
            }
            // Checking this on every pass ends the wait as soon as mutter exits, without waiting
            // the full bound.
            if (!mutter.running()) {
                failure = "mutter exited; see " + log;
                return;
            }
            pause();
        }
        failure = "mutter did not come up within the bound; see " + log;
    }
};

