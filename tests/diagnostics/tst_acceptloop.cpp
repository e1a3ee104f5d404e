// AcceptLoop: listening, handing over accepted descriptors, closing, and a
// descriptor shortage slept through and reported once per spell.

#include "acceptloop.h"
#include "descriptorshortage.h"

#include <QStringList>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A blocking connection attempt to 127.0.0.1 at the port: 0, or the errno.
int connectError(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const int error = result == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The port of one end of a connection (its own, or its peer's).
quint16 portOf(int fd, bool peer)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    const int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size)
                            : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    if (result != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

} // namespace

class tst_AcceptLoop : public QObject
{
    Q_OBJECT

private:
    std::vector<int> mAccepted; // handed over by the loop, closed by cleanup
    std::vector<int> mClients;
    AcceptLoop::Handler collect()
    {
        return [this](qintptr descriptor) { mAccepted.push_back(int(descriptor)); };
    }

private slots:
    void cleanup()
    {
        for (int fd : mAccepted)
            ::close(fd);
        for (int fd : mClients)
            ::close(fd);
        mAccepted.clear();
        mClients.clear();
    }

    void acceptsInOrderAndCloses_data()
    {
        QTest::addColumn<int>("address"); // a QHostAddress::SpecialAddress
        QTest::newRow("any") << int(QHostAddress::Any);
        QTest::newRow("any IPv4") << int(QHostAddress::AnyIPv4);
        QTest::newRow("loopback") << int(QHostAddress::LocalHost);
    }
    void acceptsInOrderAndCloses()
    {
        QFETCH(int, address);
        AcceptLoop loop(collect());
        QVERIFY(loop.listen(QHostAddress(QHostAddress::SpecialAddress(address)), 0));
        QVERIFY(loop.isListening());
        const quint16 port = loop.port();
        QVERIFY(port != 0);

        for (int i = 0; i < 3; ++i) {
            mClients.push_back(openLoopbackClient(port));
            QVERIFY(mClients.back() >= 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(int(mAccepted.size()), 3, 10000);
        for (int i = 0; i < 3; ++i) {
            const int fd = mAccepted.at(size_t(i));
            // In the order the clients came, non-blocking and close-on-exec.
            QCOMPARE(portOf(fd, true), portOf(mClients.at(size_t(i)), false));
            QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
            QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }

        loop.close();
        QVERIFY(!loop.isListening());
        QCOMPARE(loop.port(), quint16(0));
        QCOMPARE(connectError(port), ECONNREFUSED);
    }

    void listenFailsOnPortInUse()
    {
        AcceptLoop first(collect());
        QVERIFY(first.listen(QHostAddress::Any, 0));
        AcceptLoop second(collect());
        QVERIFY(!second.listen(QHostAddress::LocalHost, first.port()));
        QVERIFY(!second.isListening());
        QCOMPARE(second.port(), quint16(0));
        QVERIFY(!second.errorString().isEmpty());
        // The first one still serves.
        mClients.push_back(openLoopbackClient(first.port()));
        QTRY_COMPARE_WITH_TIMEOUT(int(mAccepted.size()), 1, 10000);
    }

    void sleepsThroughShortagesReportingEachOnce()
    {
        // A loop that has accepted before meets a shortage: it sleeps, tries
        // again every retry delay (many times over the shortage), reports the
        // spell once, and takes the waiting client once descriptors are back.
        // The next shortage is a new spell.
        AcceptLoop loop(collect());
        loop.setRetryMs(50);
        // Recorded by a plain function: a spy's first call would have the
        // sanitizers check its type, which takes a descriptor.
        QStringList failed;
        connect(&loop, &AcceptLoop::acceptFailed, &loop, [&failed](const QString &reason) { failed.append(reason); });
        QVERIFY(loop.listen(QHostAddress::Any, 0));
        mClients.push_back(openLoopbackClient(loop.port()));
        QTRY_COMPARE_WITH_TIMEOUT(int(mAccepted.size()), 1, 10000);
        QTest::qWait(200); // settled: the sanitizers take descriptors lazily

        for (int spell = 1; spell <= 2; ++spell) {
            PendingClient waiting;
            const double share = cpuShareWhileShort(loop.port(), waiting);
            QVERIFY(share >= 0);
            QVERIFY2(share < 0.25, qPrintable(QStringLiteral("CPU share while short: %1").arg(share)));
            QCOMPARE(failed.size(), spell);
            QVERIFY(!failed.last().isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(int(mAccepted.size()), 1 + spell, 10000);
            QVERIFY(!loop.isPaused());
        }
    }
};

QTEST_GUILESS_MAIN(tst_AcceptLoop)
#include "tst_acceptloop.moc"
