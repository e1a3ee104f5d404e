// The user link against hostile and clumsy peers over real sockets on
// 127.0.0.1: connections dropped at every step of the opening (FIN and RST,
// from several threads at once), clients that ask and never read, and the
// release of closed sockets while the server runs.

#include "../modem/queuedspy.h"
#include "userlinkfixture.h"

#include <QAtomicInt>
#include <QPointer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kLogin = QStringLiteral("иванов");
const QString kPassword = QStringLiteral("пароль-1");

// A normal client logs in within this time once the server has dealt with a
// storm of dropped connections. Sanitizer builds run several times slower on
// a shared machine, so they get a more generous ceiling.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLoginCeilingMs = 5000;
#else
constexpr int kLoginCeilingMs = 1000;
#endif

// How a raw client leaves: after which step, and with FIN or RST.
enum class Leave { AfterRequest, AfterUpgrade, AfterOffer };

// Blocking POSIX client: connect, send the opening request, read up to the
// step, then close with FIN or (linger 0) RST. Returns false when it could
// not get that far (the server is stuck or refused).
bool rawVisit(quint16 port, Leave leave, bool reset, std::string *why)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (ok)
        ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    if (ok && leave != Leave::AfterRequest) {
        std::string got;
        const char *until = leave == Leave::AfterUpgrade ? "\r\n\r\n" : "getPassword";
        char buffer[2048];
        while (got.find(until) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                *why = std::string(leave == Leave::AfterUpgrade ? "no upgrade" : "no offer") + " (" +
                       (n == 0 ? std::string("closed") : std::to_string(errno)) + ") after " +
                       std::to_string(got.size()) + " bytes";
                ok = false;
                break;
            }
            got.append(buffer, size_t(n));
        }
    }
    if (reset) {
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(fd);
    return ok;
}

} // namespace

class tst_UserLinkHostile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UserLinkServer> server;

    // Handshake and login of a well-behaved client; empty on success, else
    // what went wrong.
    QString normalLogin(TestUserClient &client, int timeoutMs)
    {
        if (!client.open(server->port()))
            return QStringLiteral("no connection");
        if (!client.readOffer())
            return QStringLiteral("no key offer");
        if (!client.installKey(QByteArray("k3y")))
            return QStringLiteral("no getLogin");
        client.send(client.loginMessage(kLogin, passwordDigest(kPassword)));
        const QString answer = client.answerText(QStringLiteral("getLogin_answer"), timeoutMs);
        return answer == QLatin1String("ok") ? QString() : answer;
    }

private slots:
    void init()
    {
        server = std::make_unique<UserLinkServer>();
        QVERIFY(server->waitListening());
        QVERIFY(server->idUser.addUser(kLogin, passwordDigest(kPassword)).isEmpty());
    }
    void cleanup() { server.reset(); }

    // Thousands of connections that go away at every step of the opening,
    // with FIN and with RST, from four threads at once, while the test's
    // event loop runs the protocol slots. A send to a peer that has gone
    // reports the disconnection from inside the send; the server must come
    // through it and serve the next client at once.
    void droppedConnectionsDoNotWedgeThePort()
    {
        constexpr int kThreads = 4;
        constexpr int kVisitsPerThread = 600;
        // A wedged port fails every visit after it: stop early.
        constexpr int kGiveUpAfter = 8;
        QueuedSpy accepted(&server->webServer, &WebServer::signal_newSocket);
        QueuedSpy closed(&server->webServer, &WebServer::signal_socketDisconnected);
        const quint16 port = server->port();
        std::atomic<int> done{0};
        std::atomic<int> failed{0};
        std::string firstFailure;
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kVisitsPerThread && failed.load() < kGiveUpAfter; ++i) {
                    const int kind = (i + t) % 6;
                    const Leave leave = kind / 2 == 0   ? Leave::AfterRequest
                                        : kind / 2 == 1 ? Leave::AfterUpgrade
                                                        : Leave::AfterOffer;
                    std::string why;
                    if (!rawVisit(port, leave, kind % 2 == 1, &why)) {
                        if (failed.fetch_add(1) == 0)
                            firstFailure = why;
                    }
                }
                done.fetch_add(1);
            });
        }
        // A wedged server leaves the visitors waiting for their upgrade or
        // offer; each gives up after its receive timeout.
        const bool finished = QTest::qWaitFor([&] { return done.load() == kThreads; }, 600000);
        for (std::thread &thread : threads)
            thread.join();
        QVERIFY(finished);

        // Every accepted connection has been closed again on the server side.
        const bool settled = QTest::qWaitFor([&] { return closed.count() == accepted.count(); }, 60000);
        if (!settled || failed.load() > 0) {
            // Every visit that stayed gets its upgrade and its key offer. A
            // wedged server cannot be stopped; end here with the figures.
            qFatal("user port wedged: %d of %d visits failed (first: %s), %d accepted, %d closed", failed.load(),
                   kThreads * kVisitsPerThread, firstFailure.c_str(), int(accepted.count()), int(closed.count()));
        }
        QVERIFY(accepted.count() >= kThreads * kVisitsPerThread * 2 / 3);

        TestUserClient client;
        QElapsedTimer timer;
        timer.start();
        const QString problem = normalLogin(client, kLoginCeilingMs);
        if (!problem.isEmpty())
            qFatal("normal login after the storm failed: %s", qPrintable(problem));
        QVERIFY2(timer.elapsed() < kLoginCeilingMs, qPrintable(QString::number(timer.elapsed())));
    }

    // A socket the operator closes, and one whose client drops, are released
    // while the server keeps running.
    void closedSocketsAreReleasedAtOnce()
    {
        QueuedSpy accepted(&server->webServer, &WebServer::signal_newSocket);
        QueuedSpy closed(&server->webServer, &WebServer::signal_socketDisconnected);
        QAtomicInt released{0};
        const auto watch = [&](int id) {
            QWebSocket *socket = server->webServer.LockMutexAndGetSocketOnId(id);
            if (socket) {
                QObject::connect(
                    socket, &QObject::destroyed, socket, [&released] { released.fetchAndAddOrdered(1); },
                    Qt::DirectConnection);
            }
            server->webServer.UnlockMutex();
            return socket != nullptr;
        };

        TestUserClient dropping, operatorClosed;
        QVERIFY(dropping.open(server->port()) && dropping.readOffer());
        QVERIFY(operatorClosed.open(server->port()) && operatorClosed.readOffer());
        QCOMPARE(accepted.count(), 2);
        QVERIFY(watch(accepted.at(0).at(0).toInt()));
        QVERIFY(watch(accepted.at(1).at(0).toInt()));

        dropping.socket.abort();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(released.loadAcquire(), 1, 10000);

        server->webServer.deleteSocket(accepted.at(1).at(0).toInt());
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(released.loadAcquire(), 2, 10000);
        QVERIFY(server->webServer.isRun());
    }

    // A client that sends requests and never reads: its answers pile up in
    // the server until a cap closes the connection; a client that reads the
    // same number of answers is served to the end.
    void clientThatNeverReadsIsClosed()
    {
        server->webServer.stopServer();
        QVERIFY(server->webServer.wait(10000));
        server->webServer.setOutgoingLimits(64, qint64{64} * 1024);
        server->webServer.startServer();
        QVERIFY(server->waitListening());

        QueuedSpy accepted(&server->webServer, &WebServer::signal_newSocket);
        QueuedSpy closed(&server->webServer, &WebServer::signal_socketDisconnected);
        QSignalSpy gone(&server->idUser, &IdentificationUser::signal_disconnected_user);
        QAtomicInt released{0};

        // "getListObj" before a login is answered with an error text each time.
        QJsonObject request;
        request.insert(QStringLiteral("op"), QStringLiteral("getListObj"));
        request.insert(QStringLiteral("data"), QStringLiteral("x"));
        const QByteArray requestBytes = UserMessage::toWire(request);

        // The reader: 2 000 requests, 16 at a time, every answer read.
        {
            TestUserClient reader;
            QVERIFY(reader.open(server->port()) && reader.readOffer());
            for (int sent = 0; sent < 2000;) {
                for (int i = 0; i < 16; ++i, ++sent)
                    reader.send(requestBytes);
                QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), sent, 20000);
            }
            QVERIFY(!reader.disconnected);
            QCOMPARE(closed.count(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);

        // The hog, from a thread of its own with a small receive buffer so
        // that its answers stay in the server.
        std::atomic<bool> hogDone{false};
        std::atomic<bool> hogClosed{false};
        std::atomic<bool> hogGo{false}; // set once the test watches the hog's socket
        const quint16 port = server->port();
        std::thread hog([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            timeval tv{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                            "Sec-WebSocket-Version: 13\r\n\r\n";
                ::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL);
                while (!hogGo.load())
                    std::this_thread::yield();
                // Masked client frames of the request, 400 000 at most
                // (the server closes long before).
                QByteArray frame;
                frame.append(char(0x81));
                frame.append(char(0x80 | requestBytes.size()));
                frame.append(QByteArray(4, '\0')); // mask key 0: payload unchanged
                frame.append(requestBytes);
                QByteArray burst;
                for (int i = 0; i < 100; ++i)
                    burst.append(frame);
                for (int i = 0; i < 4000; ++i) {
                    if (::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL) <= 0) {
                        hogClosed = true;
                        break;
                    }
                }
            }
            ::close(fd);
            hogDone = true;
        });
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 2, 10000);
        const int hogId = accepted.at(1).at(0).toInt();
        {
            QWebSocket *socket = server->webServer.LockMutexAndGetSocketOnId(hogId);
            if (socket) {
                QObject::connect(
                    socket, &QObject::destroyed, socket, [&released] { released.fetchAndAddOrdered(1); },
                    Qt::DirectConnection);
            }
            server->webServer.UnlockMutex();
            hogGo = true;
            QVERIFY(socket);
        }
        const bool closedByServer = QTest::qWaitFor([&] { return closed.count() == 2; }, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(hogDone.load(), 120000);
        hog.join();
        QVERIFY(closedByServer);
        QCOMPARE(closed.at(1).at(0).toInt(), hogId);
        QVERIFY(hogClosed.load());
        QTRY_COMPARE_WITH_TIMEOUT(released.loadAcquire(), 1, 10000);
        // The protocol side has dealt with what the hog sent before it went.
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 2, 120000);

        // The port still serves a normal client.
        TestUserClient client;
        QCOMPARE(normalLogin(client, 10000), QString());
    }
};

QTEST_GUILESS_MAIN(tst_UserLinkHostile)
#include "tst_userlinkhostile.moc"
