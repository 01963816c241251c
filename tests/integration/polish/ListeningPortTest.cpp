// Who holds a listening port, read from the kernel's tables, for real sockets.
#include "engines/ListeningPort.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

using Holder = ListeningPort::Holder;

Q_DECLARE_METATYPE(QHostAddress)

class ListeningPortTest : public QObject {
    Q_OBJECT
    QProcess m_stranger; // another process, holding nothing

private slots:
    void initTestCase()
    {
        // A live process for the whole run gives a pid that holds none of the test's ports; it is
        // killed and reaped in cleanupTestCase.
        m_stranger.start("sleep", {"60"});
        QVERIFY(m_stranger.waitForStarted());
    }

    void cleanupTestCase()
    {
        m_stranger.kill();
        m_stranger.waitForFinished();
    }

    void holder_data()
    {
        QTest::addColumn<QHostAddress>("address");
        QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
        QTest::newRow("any address") << QHostAddress(QHostAddress::AnyIPv4);
    }

    void holder()
    {
        QFETCH(QHostAddress, address);
        QTcpServer server;
        // A machine without this address, such as one without IPv6 loopback, skips the row instead
        // of failing it.
        if (!server.listen(address, 0))
            QSKIP("this machine cannot listen there");
        // Listening on port 0 lets the kernel pick a free port, which is read back here.
        const quint16 port = server.serverPort();
        QCOMPARE(ListeningPort::holder(port, ::getpid()), Holder::Process);
        QCOMPARE(ListeningPort::holder(port, m_stranger.processId()), Holder::Other);
        // Called without a pid, any listener counts as Other, even this process.
        QCOMPARE(ListeningPort::holder(port), Holder::Other);
        server.close();
        // Once closed, the port has no listener at all, so the result is Nobody even for this
        // process.
        QCOMPARE(ListeningPort::holder(port, ::getpid()), Holder::Nobody);
    }

    void connectedSocketIsNotAListener()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected());
        // The server side accepts too, so the connection is established on both ends before the
        // check.
        QTcpSocket* accepted = server.waitForNewConnection(5000) ? server.nextPendingConnection() : nullptr;
        QVERIFY(accepted);
        // The client's own port now carries an established connection, no listener.
        QCOMPARE(ListeningPort::holder(client.localPort(), ::getpid()), Holder::Nobody);
    }
};

QTEST_GUILESS_MAIN(ListeningPortTest)
#include "ListeningPortTest.moc"
