// The fake service's WebSocket side, seen from a real QWebSocket client over TLS.
#include "fixtures/fakeservice/FakeService.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

// One FakeService serves every test in this class, so each test scripts the path it uses before
// connecting; the polish test sets no script and relies on the service's default reply.
class FakeServiceSocketTest : public QObject {
    Q_OBJECT
    FakeService m_svc;

    QUrl wsUrl(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("wss://127.0.0.1:%1%2").arg(m_svc.port()).arg(pathAndQuery));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_svc.start());
        // Done once, before any test opens a wss connection.
        m_svc.trustInProcess();
    }

    void scriptedStreamRecordsAudioAndAnswersAfterFinal()
    {
        // The client gets one partial on open, then stt_final, a pause and done after its text, so
        // three messages in all; the test checks the first and the last.
        m_svc.scriptSocket("/stream/ws", {.onOpen = {FakeService::WsAction::json({{"type", "partial"}, {"text", "你"}})},
                                          .onText = {FakeService::WsAction::json({{"type", "stt_final"}, {"text", "你好"}}),
                                                     FakeService::WsAction::wait(20),
                                                     FakeService::WsAction::json({{"type", "done"}, {"final", "你好"}})}});
        QWebSocket ws;
        QStringList got;
        connect(&ws, &QWebSocket::textMessageReceived, this, [&](const QString& t) { got << t; });
        // The encoded space lets the test check that the service's recorded query decodes to "a
        // b".
        ws.open(wsUrl("/stream/ws?token=a%20b"));
        QTRY_COMPARE(ws.state(), QAbstractSocket::ConnectedState);
        // 3200 plus 70000 bytes is the 73200 that audio() is expected to join.
        ws.sendBinaryMessage(QByteArray(3200, 'a'));
        ws.sendBinaryMessage(QByteArray(70000, 'b')); // long frame length form
        ws.sendTextMessage("FINAL");
        QTRY_COMPARE(got.size(), 3);
        QVERIFY(got[0].contains("partial"));
        QVERIFY(got[2].contains("done"));
        const FakeService::WsSession s = m_svc.sockets("/stream/ws").last();
        QCOMPARE(s.query.queryItemValue("token", QUrl::FullyDecoded), QString("a b"));
        QCOMPARE(s.binaryFrames.size(), 2);
        QCOMPARE(s.audio().size(), 73200);
        QCOMPARE(s.texts, QStringList{"FINAL"});
        // CloseCodeGoingAway is 1001, the code the session must record.
        ws.close(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_VERIFY(m_svc.sockets("/stream/ws").last().clientClosed);
        QCOMPARE(m_svc.sockets("/stream/ws").last().closeCode, 1001);
    }

    void droppedConnectionReachesTheClient()
    {
        // The service drops the connection after the first binary frame, so the client must see
        // disconnected and the session must be marked gone.
        m_svc.scriptSocket("/stream/ws", {.dropAfterBinary = 1});
        QWebSocket ws;
        QSignalSpy gone(&ws, &QWebSocket::disconnected);
        ws.open(wsUrl("/stream/ws?token="));
        QTRY_COMPARE(ws.state(), QAbstractSocket::ConnectedState);
        ws.sendBinaryMessage(QByteArray(100, 'x'));
        QTRY_COMPARE(gone.size(), 1);
        QTRY_VERIFY(m_svc.sockets("/stream/ws").last().gone);
    }

    void polishSocketEchoesByDefault()
    {
        QWebSocket ws;
        QStringList got;
        connect(&ws, &QWebSocket::textMessageReceived, this, [&](const QString& t) { got << t; });
        ws.open(wsUrl("/stream/polish?token=t&code=1"));
        QTRY_COMPARE(ws.state(), QAbstractSocket::ConnectedState);
        ws.sendTextMessage(R"({"text":"嗯今天"})");
        QTRY_COMPARE(got.size(), 2);
        // Only the second message is checked: it must carry the sent text back as polished.
        QVERIFY(got[1].contains("\"polished\":\"嗯今天\""));
        QCOMPARE(m_svc.sockets("/stream/polish").last().query.queryItemValue("code"), QString("1"));
    }

    void refusedUpgradeFailsTheClient()
    {
        m_svc.scriptSocket("/stream/ws", {.refuse = true});
        QWebSocket ws;
        // qOverload picks the error signal that takes a SocketError.
        QSignalSpy err(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        ws.open(wsUrl("/stream/ws?token=x"));
        // At least one, since the client may report more than one error for a refused upgrade.
        QTRY_VERIFY(err.size() >= 1);
    }
};

QTEST_GUILESS_MAIN(FakeServiceSocketTest)
#include "FakeServiceSocketTest.moc"
