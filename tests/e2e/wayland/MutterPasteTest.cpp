// GNOME Wayland: the paste chord typed through mutter's remote desktop service reaches a
// native GTK window, which pastes our text from the X11 clipboard that mutter bridges.
// Runs a headless mutter on a D-Bus session of its own; this test's Qt sits on mutter's
// Xwayland through xcb, as the application does in a GNOME Wayland session.
#include "HeadlessMutter.h"
#include "core/Typer.h"
#include "platform/KeyEvent.h"
#include "platform/PlatformNote.h"
#include "platform/linux/MutterKeySynth.h"
#include "platform/linux/X11Pasteboard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <poll.h>

namespace {
HeadlessMutter* g_desktop = nullptr;
} // namespace

class MutterPasteTest : public QObject {
    Q_OBJECT
    std::unique_ptr<MutterKeySynth> m_synth;
    QProcess m_gtk;
    QStringList m_gtkLines;
    QStringList m_gtkTimes; // each line with when it came, for a failure's message
    QElapsedTimer m_clock;
    QStringList m_notes;

    void requireDesktop()
    {
        if (!g_desktop->skipReason.isEmpty())
            QSKIP(qPrintable(g_desktop->skipReason));
        QVERIFY2(g_desktop->failure.isEmpty(), qPrintable(g_desktop->failure));
    }

    QString gtkText() const
    {
        for (qsizetype i = m_gtkLines.size() - 1; i >= 0; --i)
            if (m_gtkLines[i].startsWith("TEXT "))
                return QJsonDocument::fromJson("[" + m_gtkLines[i].mid(5).toUtf8() + "]").array().at(0).toString();
        return {};
    }

private slots:
    void initTestCase()
    {
        PlatformNote::setSink([this](const QString& line) { m_notes << line; });
        requireDesktop();
        connect(&m_gtk, &QProcess::readyReadStandardOutput, this, [this] {
            while (m_gtk.canReadLine()) {
                m_gtkLines << QString::fromUtf8(m_gtk.readLine()).trimmed();
                m_gtkTimes << QString("%1 @%2ms").arg(m_gtkLines.last()).arg(m_clock.elapsed());
            }
        });
    }

    void cleanupTestCase()
    {
        if (m_gtk.state() != QProcess::NotRunning) {
            m_gtk.terminate();
            if (!m_gtk.waitForFinished(10000))
                m_gtk.kill();
        }
        m_synth.reset();
        PlatformNote::setSink(nullptr);
    }

    void sessionStarts()
    {
        requireDesktop();
        m_synth = std::make_unique<MutterKeySynth>();
        m_synth->start();
        QTRY_VERIFY2_WITH_TIMEOUT(m_synth->state() == MutterKeySynth::State::Ready, qPrintable(m_synth->statusText()), 30000);
        QVERIFY(m_synth->available());
    }

    void chineseThroughClipboardAndCtrlV()
    {
        requireDesktop();
        QVERIFY(m_synth && m_synth->available());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", g_desktop->runtime);
        env.insert("WAYLAND_DISPLAY", "wayland-0");
        env.insert("GDK_BACKEND", "wayland");
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLocal8Bit(g_desktop->busAddress));
        env.insert("NO_AT_BRIDGE", "1");
        m_gtk.setProcessEnvironment(env);
        m_clock.start();
        m_gtk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's python, which has the GTK bindings, whatever else is first in PATH.
        m_gtk.start("/usr/bin/python3", {qEnvironmentVariable("TAVI_SOURCE_DIR") + "/tests/fixtures/gtkentry/gtk_entry.py"});
        QVERIFY(m_gtk.waitForStarted(30000));
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("BACKEND GdkWaylandDisplay"), qPrintable(m_gtkLines.join('\n')), 60000);
        // The session's keyboard is on the seat from its start, so the window gets the
        // focus without any key of ours, and the one chord below is not spent on that.
        QTRY_VERIFY2_WITH_TIMEOUT(m_gtkLines.contains("FOCUSED"), qPrintable(m_gtkLines.join('\n')), 60000);

        const QString text = QStringLiteral("你好，音豆在 GNOME 上");
        X11Pasteboard pasteboard;
        QVERIFY(pasteboard.setText(text));
        // The pause Typer makes between the clipboard and the chord on GNOME: mutter takes
        // a moment to see the X11 clipboard change hands, and a chord sent at once pastes
        // what was there before (one time in several; 40 ms still failed under load).
        QTest::qWait(Typer::kBridgedPasteDelayMs);
        QVERIFY(m_synth->post(KeyCode::V, true, KeyFlag::Control));
        QVERIFY(m_synth->post(KeyCode::V, false, KeyFlag::Control));
        const qint64 sentAt = m_clock.elapsed();
        QTRY_VERIFY2_WITH_TIMEOUT(gtkText() == text,
                                  qPrintable(QString("chord sent @%1ms; the window said: %2").arg(sentAt).arg(m_gtkTimes.join(" | "))),
                                  30000);
        QVERIFY(pasteboard.holdsText(text));
        screenshot();
    }

    // Mutter ends the session (as when the user stops it): the menu says so, nothing is
    // sent, and the next paste asks for a new session.
    void sessionClosedByCompositor()
    {
        requireDesktop();
        QVERIFY(m_synth && m_synth->available());
        const QString session = m_synth->sessionPath();
        QVERIFY(!session.isEmpty());
        // Only the peer that created a session may stop it: ours, on the same connection.
        QDBusMessage stop = QDBusMessage::createMethodCall(MutterKeySynth::kService, session,
                                                           "org.gnome.Mutter.RemoteDesktop.Session", "Stop");
        QDBusConnection::sessionBus().asyncCall(stop);
        QTRY_VERIFY_WITH_TIMEOUT(m_synth->state() == MutterKeySynth::State::Closed, 30000);
        QVERIFY2(m_notes.join('\n').contains("GNOME 远程桌面会话已结束"), qPrintable(m_notes.join('\n')));
        QVERIFY(!m_synth->statusText().isEmpty());
        QVERIFY(!m_synth->post(KeyCode::V, true, KeyFlag::Control));
        QTRY_VERIFY_WITH_TIMEOUT(m_synth->state() == MutterKeySynth::State::Ready, 30000);
        QVERIFY(m_synth->sessionPath() != session);
    }

private:
    // Mutter alone has no screenshot service: org.gnome.Shell.Screenshot belongs to
    // gnome-shell, and its screen cast needs PipeWire. Taken when the service is there.
    void screenshot()
    {
        QDBusConnectionInterface* iface = QDBusConnection::sessionBus().interface();
        if (!iface || !iface->isServiceRegistered("org.gnome.Shell.Screenshot")) {
            qInfo("no screenshot: mutter without gnome-shell offers no org.gnome.Shell.Screenshot");
            return;
        }
        const QString file = qEnvironmentVariable("TAVI_HOME") + "/mutter-paste.png";
        QDBusMessage m = QDBusMessage::createMethodCall("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                                        "org.gnome.Shell.Screenshot", "Screenshot");
        m << false << false << file;
        QDBusConnection::sessionBus().call(m, QDBus::Block, 30000);
        qInfo("screenshot: %s", qPrintable(file));
    }
};

int main(int argc, char** argv)
{
    HeadlessMutter desktop;
    desktop.start();
    g_desktop = &desktop;
    if (desktop.skipReason.isEmpty() && desktop.failure.isEmpty()) {
        // Our Qt on mutter's Xwayland, our session bus mutter's.
        qputenv("DISPLAY", desktop.display.toLocal8Bit());
        qputenv("XAUTHORITY", desktop.xauthority.toLocal8Bit());
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("WAYLAND_DISPLAY");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc;
    {
        QGuiApplication app(argc, argv);
        MutterPasteTest test;
        rc = QTest::qExec(&test, argc, argv);
    }
    desktop.mutter.stop();
    desktop.bus.stop();
    return rc;
}

#include "MutterPasteTest.moc"
