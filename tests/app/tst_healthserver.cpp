// The health and metrics page: answers to requests over a real socket on
// 127.0.0.1, the limits on what a client may send, and the metrics text.

#include "descriptorshortage.h"
#include "healthserver.h"
#include "servermetrics.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Sends request and returns everything the server sent until it closed.
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 10000)
{
    // The socket lives on the caller's stack, so any failed wait below also drops the connection
    // when the function returns.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connection gives an empty reply, which statusOf() turns into 0, so callers fail on
    // the status rather than hang.
    if (!socket.waitForConnected(timeoutMs))
        return QByteArray();
    socket.write(request);
    QByteArray reply;
    // qWaitFor() keeps this thread's event loop running while it waits. mServer is created on this
    // same thread, so a plain blocking wait would keep it from answering.
    const bool closed = QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // A server that never closes gives no answer to compare.
    return closed ? reply + socket.readAll() : QByteArray();
}

// Takes the second word of the status line: "HTTP/1.1 200 OK" gives 200. An empty reply gives 0,
// which none of the tests expects.
int statusOf(const QByteArray &reply)
{
    const QList<QByteArray> parts = reply.left(reply.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Returns what follows the blank line that ends the headers; the 4 skips "\r\n\r\n" itself. A
// missing separator and an empty body both give an empty result, so check the status as well.
QByteArray bodyOf(const QByteArray &reply)
{
    const int end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

} // namespace

// QtTest runs init() and cleanup() around each test function and each data row, so every case gets
// its own server on a newly chosen port, and changed timeouts do not carry over.
class TestHealthServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requests_data();
    void requests();
    void healthFollowsRunningState();
    void requestByteByByte();
    void oversizedRequestIsRefused();
    void silentClientIsDropped();
    void portZeroIsNotListened();
    void servesAgainAfterDescriptorShortage();
    void sleepsWhileDescriptorsShort();
    void metricsText();

private:
    HealthServer *mServer = nullptr;
    // The server's callback reads this through the captured this pointer, so a test can change the
    // reported state without restarting the server.
    bool mRunning = true;
};

void TestHealthServer::init()
{
    // A failed check returns early from a test and may leave this false, so it is set again for
    // each case.
    mRunning = true;
    // The metrics callback returns a fixed text, so the request tests can compare the body exactly
    // and leave the real format to metricsText().
    mServer = new HealthServer([this]() { return mRunning; }, []() { return QByteArray("brumo_up 1\n"); });
    // The page never takes port 0: ask the system for a free one first.
    for (int attempt = 0; attempt < 5 && !mServer->isListening(); ++attempt) {
        // Another process may take the port between probe.close() and listen(), so the whole probe
        // is repeated, at most five times.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        // The probe has to give up the port first, or the server could not bind to it.
        probe.close();
        mServer->listen(QHostAddress::LocalHost, port);
    }
    QVERIFY(mServer->isListening());
}

void TestHealthServer::cleanup()
{
    delete mServer;
    mServer = nullptr;
}

void TestHealthServer::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // One full header line that the reply must contain; an empty value skips that check.
    QTest::addColumn<QByteArray>("header");

    QTest::newRow("health") << QByteArray("GET /health HTTP/1.1\r\nHost: x\r\n\r\n") << 200 << QByteArray("running\n")
                            << QByteArray("Content-Type: text/plain; charset=utf-8");
    QTest::newRow("health, HTTP/1.0") << QByteArray("GET /health HTTP/1.0\r\n\r\n") << 200 << QByteArray("running\n")
                                      << QByteArray("Content-Length: 8");
    QTest::newRow("metrics") << QByteArray("GET /metrics HTTP/1.1\r\n\r\n") << 200 << QByteArray("brumo_up 1\n")
                             << QByteArray("Content-Type: text/plain; version=0.0.4; charset=utf-8");
    QTest::newRow("metrics with query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << 200
                                        << QByteArray("brumo_up 1\n") << QByteArray("Connection: close");
    // The length still tells what GET would send: "running\n" is 8 bytes, while the body itself
    // stays empty.
    QTest::newRow("HEAD has no body") << QByteArray("HEAD /health HTTP/1.1\r\n\r\n") << 200 << QByteArray()
                                      << QByteArray("Content-Length: 8");
    QTest::newRow("unknown path") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 404
                                  << QByteArray("not found; try /health or /metrics\n") << QByteArray();
    QTest::newRow("path outside") << QByteArray("GET /../etc/passwd HTTP/1.1\r\n\r\n") << 404
                                  << QByteArray("not found; try /health or /metrics\n") << QByteArray();
    QTest::newRow("POST") << QByteArray("POST /health HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405
                          << QByteArray("only GET and HEAD\n") << QByteArray("Allow: GET, HEAD");
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << 400 << QByteArray("bad request\n") << QByteArray();
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400
                                    << QByteArray("bad request\n") << QByteArray();
}

void TestHealthServer::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);

    const QByteArray reply = exchange(mServer->serverPort(), request);
    // The status goes first because a missing reply also has an empty body, which would match the
    // HEAD row.
    QCOMPARE(statusOf(reply), status);
    QCOMPARE(bodyOf(reply), body);
    // The line breaks on both sides force a match on a whole header line, so "Content-Length: 8"
    // does not match "Content-Length: 80".
    if (!header.isEmpty())
        QVERIFY2(reply.contains("\r\n" + header + "\r\n"), reply.constData());
}

void TestHealthServer::healthFollowsRunningState()
{
    mRunning = false;
    QByteArray reply = exchange(mServer->serverPort(), "GET /health HTTP/1.1\r\n\r\n");
    QCOMPARE(statusOf(reply), 503);
    QCOMPARE(bodyOf(reply), QByteArray("stopped\n"));
    // Metrics stay readable while stopped.
    QCOMPARE(statusOf(exchange(mServer->serverPort(), "GET /metrics HTTP/1.1\r\n\r\n")), 200);
    mRunning = true;
    reply = exchange(mServer->serverPort(), "GET /health HTTP/1.1\r\n\r\n");
    QCOMPARE(statusOf(reply), 200);
}

void TestHealthServer::requestByteByByte()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(socket.waitForConnected(10000));
    const QByteArray request("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    for (char c : request) {
        socket.write(&c, 1);
        // Each byte is flushed, then the event loop runs for a moment, so the server can see the
        // request in many small pieces. Without this, the socket could send the bytes together.
        QVERIFY(socket.waitForBytesWritten(10000));
        QTest::qWait(1);
    }
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        10000));
    QCOMPARE(statusOf(reply), 200);
}

void TestHealthServer::oversizedRequestIsRefused()
{
    // The closing blank line is left out on purpose, so only the size limit can bring an answer.
    // The text before the filler adds 25 bytes, which puts the request over MaxRequestSize.
    const QByteArray request = "GET /health HTTP/1.1\r\nX: " + QByteArray(HealthServer::MaxRequestSize, 'a');
    const QByteArray reply = exchange(mServer->serverPort(), request);
    QCOMPARE(statusOf(reply), 400);
    QCOMPARE(bodyOf(reply), QByteArray("request too large\n"));
}

void TestHealthServer::silentClientIsDropped()
{
    mServer->setRequestTimeoutMs(200);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(socket.waitForConnected(10000));
    // Without a line end the request stays incomplete, so the connection can end only through the
    // 200 ms timeout. The empty read below shows that the client is dropped without any reply.
    socket.write("GET /health");
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(socket.readAll(), QByteArray());
}

void TestHealthServer::portZeroIsNotListened()
{
    // A separate server is used because init() has already made mServer listen.
    HealthServer server([] { return true; }, [] { return QByteArray(); });
    QVERIFY(!server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(!server.isListening());
}

void TestHealthServer::servesAgainAfterDescriptorShortage()
{
    // Monitoring must see the server again once descriptors are back, even
    // though the page could not accept a connection while they were short.
    mServer->setAcceptRetryMs(100);
    // This client connects before the shortage because its own socket needs a descriptor. The
    // system completes the connection without accept(), and waitForConnected() does not run the
    // server's event handling.
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(waiting.waitForConnected(10000)); // in the system's queue

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    // A failed check leaves the function at once, and this guard then closes the fillers and
    // restores the limit for later tests. The deleter runs although the pointer is null. It is
    // declared after fillers, so it is destroyed first and its reference is still valid.
    const std::shared_ptr<void> restore(nullptr, [saved, &fillers](void *) {
        for (int fd : fillers)
            ::close(fd);
        fillers.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    });
    rlimit low = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The margin of
    // 40 keeps the loop below short: a count of 20 gives a limit of 60.
    low.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).count()) + 40;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        fillers.push_back(fd);
    }
    // 300 ms covers about three of the 100 ms retry periods set above.
    QTest::qWait(300); // the page tries to accept, and cannot

    for (int fd : fillers)
        ::close(fd);
    // Once closed, these numbers may be reused for other descriptors, so the guard must not find
    // them here and close them again.
    fillers.clear();
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // The request goes out on the connection that waited through the shortage, so a reply proves
    // it was accepted later and not lost. The exchange at the end checks that new clients are
    // served too.
    waiting.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    QVERIFY(QTest::qWaitFor(
        [&] {
            reply += waiting.readAll();
            return waiting.state() == QAbstractSocket::UnconnectedState;
        },
        10000));
    reply += waiting.readAll();
    QCOMPARE(statusOf(reply), 200);
    QCOMPARE(statusOf(exchange(mServer->serverPort(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n")), 200);
}

void TestHealthServer::sleepsWhileDescriptorsShort()
{
    // A page that has answered before meets a shortage: it waits for
    // descriptors without keeping the GUI thread busy, and answers again
    // once they are back.
    mServer->setAcceptRetryMs(100);
    QCOMPARE(statusOf(exchange(mServer->serverPort(), "GET /health HTTP/1.1\r\n\r\n")), 200);
    QTest::qWait(200); // settled: the sanitizers take descriptors lazily
    PendingClient waiting;
    const double share = cpuShareWhileShort(mServer->serverPort(), waiting);
    // A negative share would pass the upper bound below, so it has to be rejected separately.
    QVERIFY(share >= 0);
    QVERIFY2(share < 0.25, qPrintable(QStringLiteral("CPU share while short: %1").arg(share)));
    QCOMPARE(statusOf(exchange(mServer->serverPort(), "GET /health HTTP/1.1\r\n\r\n")), 200);
}

void TestHealthServer::metricsText()
{
    structServerMetrics m;
    m.running = true;
    m.uptimeSeconds = 3600;
    m.objectsConfigured = 2;
    m.objectsOnline = 1;
    m.usersConnected = 3;
    m.usersAttached = 1;
    // This exceeds the 32-bit range (4294967295), so a counter cut to 32 bits on its way to the
    // text would show a different number.
    m.modemBytesIn = 1234567890123ULL;
    m.modemBytesOut = 5;
    m.userBytesIn = 6;
    m.userBytesOut = 7;
    structObjectMetrics a;
    // The quotes and the backslash need escaping inside a label value, and the Cyrillic letters
    // check the UTF-8 output.
    a.name = QStringLiteral("ПС \"Северная\" \\ 1");
    a.online = true;
    a.modbusPolls = 100;
    a.modbusPollFailures = 2;
    a.modbusPollTimeouts = 3;
    a.iec104Connections = 1;
    a.iec104QueuedAsdus = 4;
    structObjectMetrics b;
    // A raw line break would split the sample into two lines, so the text must carry a backslash
    // and an n instead. The other fields keep their defaults, and the object is expected as
    // offline.
    b.name = QStringLiteral("B\nC");
    m.objects = {a, b};

    const QString text = QString::fromUtf8(prometheusText(m));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    // Every sample belongs to a family announced just before with HELP and TYPE.
    const QRegularExpression sample(
        QStringLiteral("^([a-z0-9_]+)(\\{object=\"(?:[^\"\\\\\\n]|\\\\[\"\\\\n])*\"\\})? \\d+$"));
    QString family;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("# HELP ")))
            continue;
        if (line.startsWith(QLatin1String("# TYPE "))) {
            // Field 2 is the name: "# TYPE brumo_uptime_seconds gauge" gives
            // "brumo_uptime_seconds". It stays current until the next TYPE line.
            family = line.section(QLatin1Char(' '), 2, 2);
            QVERIFY(line.endsWith(QLatin1String(" gauge")) || line.endsWith(QLatin1String(" counter")));
            continue;
        }
        // The pattern accepts a quote or backslash in the label only when escaped, and only whole
        // unsigned numbers as values, so an exponent form of a large counter fails.
        const QRegularExpressionMatch match = sample.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // A sample ahead of the first TYPE line fails here too, because family is still empty.
        QCOMPARE(match.captured(1), family);
        if (line.contains(QLatin1String("_total")))
            QVERIFY(family.endsWith(QLatin1String("_total")));
    }
    // Each entry must equal a complete output line, but their order is not checked. The escapes
    // are doubled for C++: \\\" in the source stands for \" in the metrics text.
    for (const char *expected :
         {"brumo_server_running 1", "brumo_uptime_seconds 3600", "brumo_objects_configured 2", "brumo_objects_online 1",
          "brumo_users_connected 3", "brumo_users_attached 1", "brumo_modem_received_bytes_total 1234567890123",
          "brumo_modem_sent_bytes_total 5", "brumo_user_received_bytes_total 6", "brumo_user_sent_bytes_total 7",
          "brumo_modbus_polls_total{object=\"ПС \\\"Северная\\\" \\\\ 1\"} 100",
          "brumo_modbus_poll_failures_total{object=\"ПС \\\"Северная\\\" \\\\ 1\"} 2",
          "brumo_modbus_poll_timeouts_total{object=\"ПС \\\"Северная\\\" \\\\ 1\"} 3",
          "brumo_iec104_connections{object=\"ПС \\\"Северная\\\" \\\\ 1\"} 1",
          "brumo_iec104_queued_asdus{object=\"ПС \\\"Северная\\\" \\\\ 1\"} 4",
          "brumo_object_online{object=\"B\\nC\"} 0"})
        QVERIFY2(lines.contains(QString::fromUtf8(expected)), expected);
}

// Runs the tests under QCoreApplication, which gives sockets and timers an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestHealthServer)
#include "tst_healthserver.moc"
