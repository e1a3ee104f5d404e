// TcpServer's accept path under pressure: connections that never get through
// the challenge are limited, and running out of file descriptors is logged and
// survived.

#include "debuglog.h"
#include "descriptorshortage.h"
#include "socketthread.h"
#include "tcpserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// True once the server has closed the client's connection.
bool closedByServer(int fd)
{
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// True once the client's connection attempt has completed (handshake done).
bool connectedToServer(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, 0) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

} // namespace

class TstTcpServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unauthenticatedAreLimited();
    void burstWaitsInTheBacklog();
    void outOfDescriptorsIsSurvived_data();
    void outOfDescriptorsIsSurvived();
    void oneReportPerShortage();
    void modemLeavesRoomForItsObject();
    void sleepsWhileDescriptorsShort();

private:
    std::unique_ptr<TcpServer> mServer;
    std::unique_ptr<QSignalSpy> mNewSocket;
    std::vector<int> mClients;
    QTemporaryDir mDir; // working directory, for the debug trace
};

void TstTcpServer::initTestCase()
{
    qRegisterMetaType<qintptr>("qintptr");
    QVERIFY(mDir.isValid());
    QVERIFY(QDir::setCurrent(mDir.path()));
    // The trace file created by a test counts from its next line on.
    DebugLog::setCheckIntervalMs(0);
}

void TstTcpServer::init()
{
    mServer = std::make_unique<TcpServer>(QStringLiteral("TcpServTest"));
    mServer->setTcpPort(0);
    QVERIFY(mServer->StartServer());
    mNewSocket = std::make_unique<QSignalSpy>(mServer.get(), &TcpServer::newSocket);
}

void TstTcpServer::cleanup()
{
    for (int fd : mClients)
        ::close(fd);
    mClients.clear();
    mNewSocket.reset();
    mServer.reset();
}

void TstTcpServer::unauthenticatedAreLimited()
{
    mServer->setMaxUnauthenticated(3);
    for (int i = 0; i < 3; ++i)
        mClients.push_back(openLoopbackClient(mServer->serverPort()));
    QTRY_COMPARE(mNewSocket->count(), 3);

    // The fourth is closed as soon as it is accepted, and never announced.
    const int fourth = openLoopbackClient(mServer->serverPort());
    mClients.push_back(fourth);
    QTRY_VERIFY(closedByServer(fourth));
    QTest::qWait(100);
    QCOMPARE(mNewSocket->count(), 3);

    // One through the challenge makes room for the next.
    const qintptr desc = mNewSocket->at(0).at(0).value<qintptr>();
    SocketThread *thread = mServer->LockMutexAndGetSocketOnDesc(desc);
    QVERIFY(thread);
    thread->setAuthenticated();
    mServer->UnlockMutex();
    const int fifth = openLoopbackClient(mServer->serverPort());
    mClients.push_back(fifth);
    QTRY_COMPARE(mNewSocket->count(), 4);
    QTest::qWait(100);
    QVERIFY(!closedByServer(fifth));
    QVERIFY(!closedByServer(mClients.at(1)));
}

void TstTcpServer::burstWaitsInTheBacklog()
{
    // Modems redial all at once after an outage. While the listener is busy
    // (here: its thread does not return to the event loop), the system keeps
    // the burst in the listen queue instead of dropping the handshakes that do
    // not fit, which leaves a modem that waits for the server to speak first
    // sitting on a connection the server never sees.
    const int burst = 150;
    for (int i = 0; i < burst; ++i)
        mClients.push_back(openLoopbackClient(mServer->serverPort()));
    // Waited for without running the event loop, so nothing is accepted.
    QElapsedTimer waited;
    waited.start();
    int connected = 0;
    while (waited.elapsed() < 10000) {
        connected = 0;
        for (int fd : mClients)
            connected += connectedToServer(fd) ? 1 : 0;
        if (connected == burst)
            break;
        ::poll(nullptr, 0, 20);
    }
    QCOMPARE(connected, burst);
    // Then every one is served.
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), burst, 60000);
}

void TstTcpServer::outOfDescriptorsIsSurvived_data()
{
    QTest::addColumn<bool>("noneToAccept");
    // Connections keep coming, in bursts, until the server's own
    // descriptors run out: the last ones would leave a new connection thread
    // without its wake-up descriptor.
    QTest::newRow("run short while serving") << false;
    // Waiting connections, and not one descriptor to accept them with.
    QTest::newRow("none left to accept") << true;
}

void TstTcpServer::outOfDescriptorsIsSurvived()
{
    QFETCH(bool, noneToAccept);
    QSignalSpy failed(mServer.get(), &TcpServer::signal_acceptFailed);
    QFile trace(QStringLiteral("logForDebug"));
    QVERIFY(trace.open(QIODevice::WriteOnly | QIODevice::Truncate));
    trace.close();
    mServer->setAcceptRetryMs(100);

    DescriptorShortage shortage;
    QVERIFY(shortage.isActive());

    int done[2] = {-1, -1}; // closed by the test when the clients may go
    pid_t clients = -1;
    if (noneToAccept) {
        for (int i = 0; i < 8; ++i)
            mClients.push_back(openLoopbackClient(mServer->serverPort()));
        shortage.fill();
    } else {
        // The clients live in a process of their own, as they would: only the
        // server's descriptors count against this process's limit.
        QCOMPARE(::pipe(done), 0);
        const quint16 port = mServer->serverPort();
        clients = ::fork();
        QVERIFY(clients >= 0);
        if (clients == 0) {
            ::close(done[1]);
            for (int i = 0; i < 300; ++i) {
                openLoopbackClient(port);
                if (i % 64 == 63)
                    ::usleep(50000);
            }
            char byte = 0;
            while (::read(done[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(done[0]);
    }
    QTRY_VERIFY_WITH_TIMEOUT(failed.count() >= 1, 10000);
    QTest::qWait(500);           // more tries while nothing is free
    QCOMPARE(failed.count(), 1); // one report for the whole shortage
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());

    // Descriptors come back: the server serves again.
    for (int fd : mClients)
        ::close(fd);
    mClients.clear();
    if (clients > 0) {
        ::close(done[1]);
        int status = 0;
        QCOMPARE(::waitpid(clients, &status, 0), clients);
    }
    shortage.end();
    const int before = mNewSocket->count();
    QTcpSocket modem;
    modem.connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(modem.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(mNewSocket->count() > before, 10000);
    QCOMPARE(modem.state(), QAbstractSocket::ConnectedState);

    // The shortage was written down, though there was no descriptor to spare.
    QVERIFY(trace.open(QIODevice::ReadOnly));
    const QByteArray lines = trace.readAll();
    trace.close();
    QVERIFY(trace.remove());
    QVERIFY2(lines.contains("TcpServTest: TcpServer::incomingConnection - error: "), lines.right(1000).constData());
}

void TstTcpServer::oneReportPerShortage()
{
    // While descriptors are short, one freed now and then lets a single
    // connection through. That does not end the shortage: the operator is
    // told once, and again only when a new shortage begins after the server
    // had room to spare.
    QSignalSpy failed(mServer.get(), &TcpServer::signal_acceptFailed);
    const quint16 port = mServer->serverPort();
    DescriptorShortage shortage;
    QVERIFY(shortage.isActive());
    const int spare = TcpServer::spareDescriptors;

    // Accepting it would leave one descriptor too few: closed, reported.
    const int first = openLoopbackClient(port);
    mClients.push_back(first);
    shortage.fill();
    shortage.release(spare);
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(first), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);

    // Just enough comes free for one connection (and its object, once the
    // modem identifies): it is served.
    mClients.push_back(openLoopbackClient(port));
    shortage.release(2 + TcpServer::objectDescriptors);
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), 1, 10000);

    // Its thread took one of them: the next is closed again, within the same
    // shortage.
    shortage.release(1);
    const int third = openLoopbackClient(port);
    mClients.push_back(third);
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(third), 10000);
    QCOMPARE(failed.count(), 1);

    // Descriptors come back: served, and the shortage is over.
    shortage.releaseAll();
    mClients.push_back(openLoopbackClient(port));
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), 2, 10000);
    QCOMPARE(failed.count(), 1);

    // A new shortage is reported anew.
    const int fifth = openLoopbackClient(port);
    mClients.push_back(fifth);
    shortage.fill();
    shortage.release(spare);
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(fifth), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 2, 10000);
    QVERIFY(!failed.at(1).at(0).toString().isEmpty());
    QCOMPARE(mNewSocket->count(), 2);
}

void TstTcpServer::modemLeavesRoomForItsObject()
{
    // A modem that identifies brings its object's IEC 104 station up, which
    // takes descriptors too (a thread without its wake-up descriptor ends the
    // process): a connection is served only while there is room for that.
    const quint16 port = mServer->serverPort();
    DescriptorShortage shortage;
    QVERIFY(shortage.isActive());

    // Room for the socket, its thread and the spare ones, one short of its
    // object's: closed.
    const int first = openLoopbackClient(port);
    mClients.push_back(first);
    shortage.fill();
    shortage.release(1 + TcpServer::spareDescriptors + TcpServer::objectDescriptors - 1);
    QTRY_VERIFY_WITH_TIMEOUT(closedByServer(first), 10000);
    QCOMPARE(mNewSocket->count(), 0);

    // One more, and the next is served.
    shortage.release(1);
    const int second = openLoopbackClient(port);
    mClients.push_back(second);
    shortage.release(1);
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), 1, 10000);
    QVERIFY(!closedByServer(second));
}

void TstTcpServer::sleepsWhileDescriptorsShort()
{
    // A listener that has accepted before meets a shortage: it waits for
    // descriptors without keeping its thread busy, and then serves the
    // modem that waited.
    mServer->setAcceptRetryMs(100);
    const quint16 port = mServer->serverPort();
    mClients.push_back(openLoopbackClient(port));
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), 1, 10000);
    QTest::qWait(200); // settled, as in the tests above

    PendingClient waiting;
    const double share = cpuShareWhileShort(port, waiting);
    QVERIFY(share >= 0);
    QVERIFY2(share < 0.25, qPrintable(QStringLiteral("CPU share while short: %1").arg(share)));
    QTRY_COMPARE_WITH_TIMEOUT(mNewSocket->count(), 2, 10000);
}

QTEST_GUILESS_MAIN(TstTcpServer)
#include "tst_tcpserver.moc"
