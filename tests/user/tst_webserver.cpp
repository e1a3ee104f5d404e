// WebServer: ids, the send and delete queues, listen failure, stop and restart.

#include "../modem/queuedspy.h"
#include "descriptorshortage.h"
#include "webserver.h"

#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>
#include <memory>

namespace {

struct Client
{
    QWebSocket socket;
    QList<QByteArray> received;
    bool disconnected = false;
    Client()
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray &m) { received.append(m); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
    }
};

} // namespace

class tst_WebServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WebServer> server;
    // The server's signals come from its own thread: recorded in this one.
    std::unique_ptr<QueuedSpy> newSockets;
    std::unique_ptr<QueuedSpy> closedSockets;

    bool startServer(int idLimit = WebServer::MaxSocketIds)
    {
        server = std::make_unique<WebServer>(QStringLiteral("TcpServUsers"), QWebSocketServer::NonSecureMode);
        server->setPort(0);
        server->setIdLimit(idLimit);
        newSockets = std::make_unique<QueuedSpy>(server.get(), &WebServer::signal_newSocket);
        closedSockets = std::make_unique<QueuedSpy>(server.get(), &WebServer::signal_socketDisconnected);
        server->startServer();
        return QTest::qWaitFor([this] { return server->listeningPort() != 0; }, 5000);
    }
    // Opens a client and returns the id the server gave it (-1 on failure).
    int connectClient(Client &client)
    {
        const int before = newSockets->count();
        client.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->listeningPort())));
        if (!QTest::qWaitFor([&] { return newSockets->count() > before; }, 5000))
            return -1;
        return newSockets->last().at(0).toInt();
    }

private slots:
    void cleanup()
    {
        if (server) {
            server->stopServer();
            server->wait();
        }
        closedSockets.reset();
        newSockets.reset();
        server.reset();
    }

    void idsStartAtZeroAndLowestFreeIsReused()
    {
        QVERIFY(startServer());
        Client c0, c1, c2, c3;
        QCOMPARE(connectClient(c0), 0);
        QCOMPARE(connectClient(c1), 1);
        QCOMPARE(connectClient(c2), 2);
        c1.socket.close();
        QTRY_COMPARE(closedSockets->count(), 1);
        QCOMPARE(closedSockets->at(0).at(0).toInt(), 1);
        QCOMPARE(connectClient(c3), 1);
    }

    void messagesLeaveInQueueOrder()
    {
        QVERIFY(startServer());
        Client client;
        const int id = connectClient(client);
        QVERIFY(id >= 0);
        for (int i = 0; i < 10; ++i)
            server->writeData({id, QByteArray::number(i)});
        QTRY_COMPARE(client.received.size(), 10);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(client.received.at(i), QByteArray::number(i));
    }

    void messageForGoneSocketIsDropped()
    {
        QVERIFY(startServer());
        Client gone, stays;
        const int goneId = connectClient(gone);
        const int staysId = connectClient(stays);
        gone.socket.close();
        QTRY_COMPARE(closedSockets->count(), 1);
        server->writeData({goneId, "lost"});
        server->writeData({staysId, "first"});
        server->writeData({staysId, "second"});
        QTRY_COMPARE(stays.received.size(), 2);
        QCOMPARE(stays.received, (QList<QByteArray>{"first", "second"}));
        QVERIFY(gone.received.isEmpty());
    }

    void deleteSocket()
    {
        QVERIFY(startServer());
        Client a, b;
        const int idA = connectClient(a);
        const int idB = connectClient(b);
        server->deleteSocket(12345);
        server->deleteSocket(-1);
        server->writeData({idA, "alive"});
        QTRY_COMPARE(a.received.size(), 1);
        QVERIFY(!a.disconnected && !b.disconnected);
        QCOMPARE(closedSockets->count(), 0);

        server->deleteSocket(idB);
        QTRY_VERIFY(b.disconnected);
        QTRY_COMPARE(closedSockets->count(), 1);
        QCOMPARE(closedSockets->at(0).at(0).toInt(), idB);
        QVERIFY(!a.disconnected);
        const bool gone = server->LockMutexAndGetSocketOnId(idB) == nullptr;
        server->UnlockMutex();
        QVERIFY(gone);
    }

    void lendsSocketById()
    {
        QVERIFY(startServer());
        Client a;
        const int id = connectClient(a);
        QWebSocket *socket = server->LockMutexAndGetSocketOnId(id);
        const QVariant property = socket ? socket->property("id") : QVariant();
        server->UnlockMutex();
        QVERIFY(socket);
        QCOMPARE(property.toInt(), id);
        QVERIFY(!server->LockMutexAndGetSocketOnId(id + 1));
        server->UnlockMutex();
    }

    void listenFailureEndsThread()
    {
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::Any, 0));
        WebServer busy(QStringLiteral("TcpServUsers"), QWebSocketServer::NonSecureMode);
        busy.setPort(blocker.serverPort());
        busy.startServer();
        QVERIFY(busy.wait(5000));
        QVERIFY(!busy.isRun());
        QCOMPARE(busy.listeningPort(), quint16(0));
    }

    void acceptResumesAfterDescriptorShortage()
    {
        // The system refusing to accept (no descriptor left) pauses the
        // listener. It tries again: once descriptors come back, clients get
        // in.
        QVERIFY(startServer());
        // Settled first: the server's thread runs nothing of its start while
        // no descriptor is free (the sanitizers need one for some of their
        // checks). No client before the waiting one: the first refusal the
        // listener ever meets (one that has accepted before:
        // sleepsWhileDescriptorsShort).
        QTest::qWait(200);
        PendingClient waiting;
        QVERIFY(waiting.isOpen());
        {
            DescriptorShortage shortage;
            QVERIFY(shortage.isActive());
            shortage.fill();
            waiting.connectTo(server->listeningPort());
            QTest::qWait(300); // the server's thread tries to accept it, and cannot
        }
        Client later;
        later.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->listeningPort())));
        QTRY_COMPARE_WITH_TIMEOUT(newSockets->count(), 1, 10000);
        // The server counts the client once it has sent its handshake
        // answer; the client side reads that answer in its own turn.
        QTRY_COMPARE_WITH_TIMEOUT(later.socket.state(), QAbstractSocket::ConnectedState, 10000);
    }

    void sleepsWhileDescriptorsShort()
    {
        // A listener that has accepted before meets a shortage: it waits
        // for descriptors without keeping its thread busy, and then takes
        // the client that waited.
        QVERIFY(startServer());
        Client first;
        QVERIFY(connectClient(first) >= 0);
        QTest::qWait(200); // settled, as above
        PendingClient waiting;
        const double share = cpuShareWhileShort(server->listeningPort(), waiting);
        QVERIFY(share >= 0);
        QVERIFY2(share < 0.25, qPrintable(QStringLiteral("CPU share while short: %1").arg(share)));
        // The waiting client never speaks: its connection being taken shows
        // as a later client served after it.
        Client later;
        QVERIFY(connectClient(later) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(later.socket.state(), QAbstractSocket::ConnectedState, 10000);
    }

    void stopWithClientsAndRestart()
    {
        QVERIFY(startServer());
        Client a, b;
        QVERIFY(connectClient(a) >= 0);
        QVERIFY(connectClient(b) >= 0);
        const quint16 port = server->listeningPort();
        server->stopServer();
        QVERIFY(server->wait(5000));
        QVERIFY(!server->isRun());
        QVERIFY(!server->isStop());
        QTRY_VERIFY(a.disconnected);
        QTRY_VERIFY(b.disconnected);
        QTRY_COMPARE(closedSockets->count(), 2);

        // Restart on the same port: a new client is accepted and gets id 0.
        server->setPort(port);
        server->startServer();
        QTRY_COMPARE(server->listeningPort(), port);
        QVERIFY(server->isRun());
        Client c;
        QCOMPARE(connectClient(c), 0);
    }

    void connectionRefusedWhenIdsExhausted()
    {
        QVERIFY(startServer(2));
        Client a, b, c;
        QCOMPARE(connectClient(a), 0);
        QCOMPARE(connectClient(b), 1);
        c.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->listeningPort())));
        QTRY_VERIFY(c.disconnected);
        QCOMPARE(newSockets->count(), 2);
        QCOMPARE(closedSockets->count(), 0);
        // After one leaves, its id serves the next connection.
        a.socket.close();
        QTRY_COMPARE(closedSockets->count(), 1);
        Client d;
        QCOMPARE(connectClient(d), 0);
    }
};

QTEST_GUILESS_MAIN(tst_WebServer)
#include "tst_webserver.moc"
