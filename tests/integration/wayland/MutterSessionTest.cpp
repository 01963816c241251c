// The remote desktop conversation with mutter, against a stand-in for its service on a
// private session bus: the calls in order, and every way the service can say no.
#include "platform/KeyEvent.h"
#include "platform/PlatformNote.h"
#include "platform/linux/MutterKeySynth.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTest>

// mutter's two interfaces, recording each call; a scripted error refuses one.
class FakeRemoteDesktop : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop")
public:
    explicit FakeRemoteDesktop(QDBusConnection bus) : m_bus(bus) {}
    QStringList calls;
    QString refuseCreate; // an error name, or empty
    QString refuseStart;
    QString refuseNotify;
    int sessions = 0;
    QString lastSession;
    QDBusConnection m_bus;

public slots:
    QDBusObjectPath CreateSession()
    {
        calls << "CreateSession";
        if (!refuseCreate.isEmpty()) {
            sendErrorReply(refuseCreate, "refused by the test");
            return {};
        }
        lastSession = QString("/org/gnome/Mutter/RemoteDesktop/Session/s%1").arg(++sessions);
        return QDBusObjectPath(lastSession);
    }
};

class FakeSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.RemoteDesktop.Session")
public:
    explicit FakeSession(FakeRemoteDesktop& rd) : m_rd(rd) {}

public slots:
    void Start()
    {
        m_rd.calls << "Start " + message().path().section('/', -1);
        if (!m_rd.refuseStart.isEmpty())
            sendErrorReply(m_rd.refuseStart, "refused by the test");
    }
    void Stop() { m_rd.calls << "Stop"; }
    void NotifyKeyboardKeysym(uint keysym, bool down)
    {
        m_rd.calls << QString("key %1 %2").arg(keysym, 0, 16).arg(down ? "down" : "up");
        if (!m_rd.refuseNotify.isEmpty())
            sendErrorReply(m_rd.refuseNotify, "refused by the test");
    }

private:
    FakeRemoteDesktop& m_rd;
};

class MutterSessionTest : public QObject {
    Q_OBJECT
    QDBusConnection m_service{QStringLiteral("none")};
    std::unique_ptr<FakeRemoteDesktop> m_rd;
    std::unique_ptr<FakeSession> m_session;
    QStringList m_notes;

    // The fake answers on a connection of its own, as mutter would.
    void serve()
    {
        m_service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-mutter");
        QVERIFY(m_service.isConnected());
        m_rd = std::make_unique<FakeRemoteDesktop>(m_service);
        m_session = std::make_unique<FakeSession>(*m_rd);
        QVERIFY(m_service.registerObject("/org/gnome/Mutter/RemoteDesktop", m_rd.get(), QDBusConnection::ExportAllSlots));
        for (int i = 1; i <= 4; ++i)
            QVERIFY(m_service.registerObject(QString("/org/gnome/Mutter/RemoteDesktop/Session/s%1").arg(i), m_session.get(),
                                             QDBusConnection::ExportAllSlots));
        QVERIFY(m_service.registerService(MutterKeySynth::kService));
    }

    void closeSession(const QString& path)
    {
        m_service.send(QDBusMessage::createSignal(path, "org.gnome.Mutter.RemoteDesktop.Session", "Closed"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under dbus-run-session");
        PlatformNote::setSink([this](const QString& line) { m_notes << line; });
    }
    void init()
    {
        m_notes.clear();
        serve();
    }
    void cleanup()
    {
        m_service.unregisterService(MutterKeySynth::kService);
        m_service.unregisterObject("/org/gnome/Mutter/RemoteDesktop", QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus("fake-mutter");
    }

    void chordInOrder()
    {
        MutterKeySynth synth;
        QVERIFY(!synth.available());
        synth.start();
        synth.start(); // a second start while one is on its way asks for nothing more
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control));
        QVERIFY(synth.post(KeyCode::V, false, KeyFlag::Control));
        QVERIFY(synth.post(KeyCode::Return, true, 0));
        QVERIFY(synth.post(KeyCode::Return, false, 0));
        QTRY_COMPARE_WITH_TIMEOUT(m_rd->calls.size(), 10, 10000);
        QCOMPARE(m_rd->calls, (QStringList{
            "CreateSession", "Start s1",
            "key ffe3 down", "key ffe3 up", // the keyboard joins the seat
            "key ffe3 down", "key 76 down", "key 76 up", "key ffe3 up",
            "key ff0d down", "key ff0d up"}));
        QVERIFY(m_notes.join('\n').contains("GNOME 远程桌面会话已开始"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("CreateSession") << "create";
        QTest::newRow("Start") << "start";
    }

    // A refusal is a state and a log line; the next paste asks again.
    void refusals()
    {
        QFETCH(QString, where);
        const QString denied = "org.freedesktop.DBus.Error.AccessDenied";
        (where == "create" ? m_rd->refuseCreate : m_rd->refuseStart) = denied;
        MutterKeySynth synth;
        QList<MutterKeySynth::State> seen;
        synth.setStateHandler([&seen](MutterKeySynth::State s) { seen << s; });
        synth.start();
        QTRY_VERIFY_WITH_TIMEOUT(synth.state() == MutterKeySynth::State::Refused, 10000);
        QVERIFY2(synth.statusText().contains(denied) && synth.statusText().contains("Ctrl+V"), qPrintable(synth.statusText()));
        QVERIFY2(m_notes.join('\n').contains("GNOME 远程桌面会话被拒绝"), qPrintable(m_notes.join('\n')));
        QVERIFY(!synth.post(KeyCode::V, true, KeyFlag::Control));
        m_rd->refuseCreate.clear();
        m_rd->refuseStart.clear();
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        QCOMPARE(seen.first(), MutterKeySynth::State::Starting);
        QVERIFY(seen.contains(MutterKeySynth::State::Refused));
        QVERIFY(!m_rd->calls.join(' ').contains("key 76"));
    }

    void closedBySignal()
    {
        MutterKeySynth synth;
        synth.start();
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        const QString first = synth.sessionPath();
        closeSession(first);
        QTRY_VERIFY_WITH_TIMEOUT(synth.state() == MutterKeySynth::State::Closed, 10000);
        QVERIFY(m_notes.join('\n').contains("GNOME 远程桌面会话已结束"));
        QVERIFY(!synth.post(KeyCode::V, true, KeyFlag::Control));
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        QVERIFY(synth.sessionPath() != first);
        // A late Closed of the old session does not end the new one.
        closeSession(first);
        QVERIFY(!QTest::qWaitFor([&synth] { return !synth.available(); }, 2000));
    }

    // A key the session no longer takes: closed, not pretended.
    void notifyRefused()
    {
        MutterKeySynth synth;
        synth.start();
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        m_rd->refuseNotify = "org.freedesktop.DBus.Error.Failed";
        QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control));
        QTRY_VERIFY_WITH_TIMEOUT(synth.state() == MutterKeySynth::State::Closed, 10000);
    }

    // A double tap of right Alt fills and sends while the key is still down: the chord
    // waits for it to be let go of (or, held on, goes after a bound) instead of arriving
    // as Ctrl+Alt+V.
    void chordWaitsForHeldHotkey_data()
    {
        QTest::addColumn<bool>("released");
        QTest::newRow("let go of") << true;
        QTest::newRow("held on") << false;
    }

    void chordWaitsForHeldHotkey()
    {
        QFETCH(bool, released);
        MutterKeySynth synth;
        quint64 held = KeyFlag::Option;
        synth.setHeldModifiers([&held] { return held; });
        synth.start();
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_rd->calls.size(), 4, 10000); // session, start, the joining tap
        m_rd->calls.clear();
        QVERIFY(synth.post(KeyCode::V, true, KeyFlag::Control));
        QVERIFY(synth.post(KeyCode::V, false, KeyFlag::Control));
        // Nothing goes while right Alt is down, for a while.
        QVERIFY(!QTest::qWaitFor([this] { return !m_rd->calls.isEmpty(); }, 500));
        if (released)
            held = 0;
        QTRY_COMPARE_WITH_TIMEOUT(m_rd->calls, (QStringList{"key ffe3 down", "key 76 down", "key 76 up", "key ffe3 up"}), 10000);
        QCOMPARE(m_notes.join('\n').contains("仍按着"), !released);
    }

    void serviceVanishes()
    {
        MutterKeySynth synth;
        synth.start();
        QTRY_VERIFY_WITH_TIMEOUT(synth.available(), 10000);
        QVERIFY(m_service.unregisterService(MutterKeySynth::kService));
        QTRY_VERIFY_WITH_TIMEOUT(synth.state() == MutterKeySynth::State::Closed, 10000);
        QVERIFY(!synth.post(KeyCode::V, true, KeyFlag::Control));
        // Nobody answers the new request: refused, with the bus's reason.
        QTRY_VERIFY_WITH_TIMEOUT(synth.state() == MutterKeySynth::State::Refused, 30000);
        QVERIFY2(synth.statusText().contains("ServiceUnknown"), qPrintable(synth.statusText()));
    }
};

QTEST_GUILESS_MAIN(MutterSessionTest)
#include "MutterSessionTest.moc"
