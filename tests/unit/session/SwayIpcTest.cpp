// SwayIpc against a stand-in for sway's socket: the bindings it asks for, the events it
// hands on, and a socket that goes away and comes back.
#include "platform/PlatformNote.h"
#include "platform/linux/SwayIpc.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {
// Speaks the i3 IPC framing: records each command, answers success, sends events.
class FakeSway : public QObject {
public:
    // Any leftover socket file at the path is removed before listening, so a new FakeSway can take
    // over the same path. Only the latest connection is kept in m_client.
    explicit FakeSway(const QString& path)
    {
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QLocalSocket::readyRead, this, [this] { read(); });
        });
        QLocalServer::removeServer(path);
        m_server.listen(path);
    }
    // Aborting drops the connection at once, which the client sees as a disconnect. Closing the
    // server refuses new connections until another FakeSway listens.
    void close()
    {
        if (m_client)
            m_client->abort();
        m_client = nullptr;
        m_server.close();
    }
    void sendWorkspaceChange(const QString& change)
    {
        // In i3 IPC an event type has the high bit set; 0x80000000 is the workspace event.
        m_client->write(SwayIpc::frame(0x80000000u, QStringLiteral(R"({"change":"%1"})").arg(change).toUtf8()));
        m_client->flush();
    }
    void sendBinding(const QString& command)
    {
        // The command is round-tripped through QJsonDocument so the payload is compact JSON. Type
        // 0x80000005 is the binding event.
        const QByteArray payload = QJsonDocument::fromJson(QStringLiteral(R"({"change":"run","binding":{"command":"%1"}})").arg(command).toUtf8()).toJson(QJsonDocument::Compact);
        m_client->write(SwayIpc::frame(0x80000005u, payload));
        m_client->flush();
    }
    QStringList commands;
    QStringList subscriptions;
    // True from the first connection until close().
    bool connected() const { return m_client; }

private:
    // Frames may arrive split or several at a time, so bytes collect in m_buffer and each pass
    // consumes one whole frame. The header is 14 bytes, with the length at offset 6 and the type
    // at offset 10 in host byte order.
    void read()
    {
        m_buffer += m_client->readAll();
        while (m_buffer.size() >= 14) {
            quint32 len = 0, type = 0;
            std::memcpy(&len, m_buffer.constData() + 6, 4);
            std::memcpy(&type, m_buffer.constData() + 10, 4);
            // A frame whose payload is still incomplete waits for the next readyRead.
            if (m_buffer.size() < 14 + qsizetype(len))
                return;
            const QByteArray payload = m_buffer.mid(14, len);
            m_buffer.remove(0, 14 + len);
            // Type 0 is a command and type 2 a subscription; each is recorded and answered with a
            // success reply. Frames of other types are consumed without a reply.
            if (type == 0) {
                commands << QString::fromUtf8(payload);
                m_client->write(SwayIpc::frame(0, R"([{"success":true}])"));
            } else if (type == 2) {
                subscriptions << QString::fromUtf8(payload);
                m_client->write(SwayIpc::frame(2, R"({"success":true})"));
            }
        }
    }
    QLocalServer m_server;
    QLocalSocket* m_client = nullptr;
    QByteArray m_buffer;
};
} // namespace

class SwayIpcTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Collects every line sent to PlatformNote. It is cleared before each test so that notes from
    // an earlier test cannot satisfy a later check.
    QStringList m_notes;

private slots:
    void initTestCase()
    {
        // initTestCase runs once, so this sink stays installed for every test in the class.
        PlatformNote::setSink([this](const QString& line) { m_notes << line; });
    }

    void init() { m_notes.clear(); }

    void bindsListensAndComesBackAfterTheSocketGoes()
    {
        const QString path = m_dir.filePath("sway-ipc.sock");
        auto sway = std::make_unique<FakeSway>(path);
        SwayIpc ipc(path);
        QList<QPair<int, bool>> seen;
        ipc.addListener([&](int code, bool pressed) { seen.append({code, pressed}); });
        ipc.bind(61, QStringLiteral("Alt_R"));
        QTRY_COMPARE(sway->commands, SwayIpc::bindCommands(61, QStringLiteral("Alt_R")));
        // A single subscription covers binding events and workspace events, which carry the reload
        // that forces rebinding.
        QCOMPARE(sway->subscriptions, QStringList{R"(["binding","workspace"])"});

        sway->sendBinding(QStringLiteral("nop tavi-press 61"));
        // A binding that is not ours must not reach the listener.
        sway->sendBinding(QStringLiteral("workspace 2"));
        sway->sendBinding(QStringLiteral("nop tavi-release 61"));
        QTRY_COMPARE(seen, (QList<QPair<int, bool>>{{61, true}, {61, false}}));

        // A reload of sway's configuration forgets them: they are made again.
        sway->sendWorkspaceChange(QStringLiteral("focus"));
        sway->sendWorkspaceChange(QStringLiteral("reload"));
        // The focus change is ignored and only reload rebinds, so exactly two sets of bind
        // commands are expected.
        QTRY_COMPARE(sway->commands, SwayIpc::bindCommands(61, QStringLiteral("Alt_R")) + SwayIpc::bindCommands(61, QStringLiteral("Alt_R")));
        sway->commands.clear();

        // sway restarts: the loss is logged once, and the bindings are made again.
        sway->close();
        QTRY_VERIFY(!ipc.connected());
        QTRY_VERIFY(m_notes.join('\n').contains(QStringLiteral("SWAY IPC 连接不上或断开了")));
        // A fresh server on the same path starts with an empty command list, so it sees only the
        // rebinding after reconnect.
        sway = std::make_unique<FakeSway>(path);
        // Reconnection may take longer than the default five-second QTRY wait, so up to 15 seconds
        // are allowed.
        QTRY_VERIFY_WITH_TIMEOUT(ipc.connected(), 15000);
        QTRY_COMPARE(sway->commands, SwayIpc::bindCommands(61, QStringLiteral("Alt_R")));
        QVERIFY(m_notes.join('\n').contains(QStringLiteral("SWAY IPC 已重新连上")));

        // Leaving takes the bindings away.
        ipc.unbindAll();
        // The first two commands are the rebinding after reconnect; the unbind commands follow
        // them.
        QTRY_COMPARE(sway->commands.mid(2), SwayIpc::unbindCommands(QStringLiteral("Alt_R")));
    }

    // With no server at the path, bind and unbindAll must return normally, and the
    // connection-failure note must be logged.
    void noSocketIsNoCrash()
    {
        SwayIpc ipc(m_dir.filePath("missing.sock"));
        ipc.bind(61, QStringLiteral("Alt_R"));
        QTRY_VERIFY(m_notes.join('\n').contains(QStringLiteral("SWAY IPC 连接不上或断开了")));
        QVERIFY(!ipc.connected());
        ipc.unbindAll();
    }
};

QTEST_GUILESS_MAIN(SwayIpcTest)
#include "SwayIpcTest.moc"
