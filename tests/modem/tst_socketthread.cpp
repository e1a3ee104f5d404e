// TcpServer and SocketThread over real loopback sockets, with a bare
// QTcpSocket playing the modem so that every byte on the wire is checked;
// and a connection served in the test's own thread through a transport of the
// test's, its timers fired by the test.

#include "modemlinkwords.h"
#include "socketthread.h"
#include "tcpserver.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/resource.h>

namespace {
const QByteArray kCheckFrame = QByteArray("\x01", 1) + "checkConnected";

struct Modem
{
    std::unique_ptr<QTcpSocket> socket;
    qintptr desc = -1;
    QByteArray received; // everything the server wrote to this modem
};

// receivedData is emitted in the connection thread: collected through a
// queued connection into the test's thread (a QSignalSpy would record it
// in the connection thread while the test reads it).
class Received : public QObject
{
public:
    explicit Received(SocketThread *thread)
    {
        connect(
            thread, &SocketThread::receivedData, this, [this](const QByteArray &data) { mData << data; },
            Qt::QueuedConnection);
    }
    int count() const { return mData.size(); }
    QByteArray at(int i) const { return mData.at(i); }

private:
    QByteArrayList mData;
};

// The modem's end of a connection that the test serves in its own thread:
// what the connection wrote, and which of its timers run (-1: stopped).
class TestTransport : public ModemTransport
{
public:
    explicit TestTransport(SocketThread *link) : mLink(link) {}
    void write(const QByteArray &frame) override { written += frame; }
    void abort() override
    {
        if (!open)
            return;
        open = false;
        mLink->disconnected();
    }
    void startAnswerTimer(int ms) override { answerMs = ms; }
    void stopAnswerTimer() override { answerMs = -1; }
    void startCheckTimer(int ms) override { checkMs = ms; }
    void startDeadlineTimer(int ms) override { deadlineMs = ms; }

    QByteArray written;
    bool open = true;
    int answerMs = -1;
    int checkMs = -1;
    int deadlineMs = -1;

private:
    SocketThread *mLink;
};

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}
} // namespace

class TstSocketThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answerCollection_data();
    void answerCollection();
    void noAnswerDropsRequest();
    void nothingAwaitedIsDroppedAfterWrite();
    void unsolicitedChunks();
    void requestNumbersFollowTheirFrames();
    void queueOfSixteen();
    void linkCheck_data();
    void linkCheck();
    void linkCheckOnlyAfterAFullIntervalOfSilence();
    void lookupSkipsStoppingConnection();
    void destroyWithLiveConnections();
    void idleConnectionsDoNotSpin();
    // Served in the test's thread, its timers fired by the test.
    void answerWaits_data();
    void answerWaits();
    void linkCheckWaitsForPendingAnswer();
    void challengeDeadline();

private:
    std::unique_ptr<Modem> connectModem();
    bool write(const Modem &modem, const QByteArray &data, int sizeAnswer);
    SocketThread *threadOf(const Modem &modem);
    bool waitReceived(Modem &modem, int size, int timeoutMs = 5000);

    std::unique_ptr<TcpServer> mServer;
    std::unique_ptr<QSignalSpy> mNewSocket;
};

void TstSocketThread::initTestCase()
{
    qRegisterMetaType<qintptr>("qintptr");
}

void TstSocketThread::init()
{
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, SocketThread::defaultAnswerWaitMs,
                             SocketThread::defaultChunkWaitMs);
    mServer = std::make_unique<TcpServer>(QStringLiteral("TcpServTest"));
    mServer->setTcpPort(0);
    QVERIFY(mServer->StartServer());
    mNewSocket = std::make_unique<QSignalSpy>(mServer.get(), &TcpServer::newSocket);
}

void TstSocketThread::cleanup()
{
    mNewSocket.reset();
    mServer.reset();
}

std::unique_ptr<Modem> TstSocketThread::connectModem()
{
    auto modem = std::make_unique<Modem>();
    modem->socket = std::make_unique<QTcpSocket>();
    Modem *raw = modem.get();
    connect(raw->socket.get(), &QTcpSocket::readyRead, raw->socket.get(),
            [raw] { raw->received += raw->socket->readAll(); });
    const int before = mNewSocket->count();
    raw->socket->connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    if (!raw->socket->waitForConnected(5000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return mNewSocket->count() > before; }, 5000))
        return nullptr;
    raw->desc = mNewSocket->last().at(0).value<qintptr>();
    return modem;
}

SocketThread *TstSocketThread::threadOf(const Modem &modem)
{
    SocketThread *thread = mServer->LockMutexAndGetSocketOnDesc(modem.desc);
    mServer->UnlockMutex();
    return thread;
}

bool TstSocketThread::write(const Modem &modem, const QByteArray &data, int sizeAnswer)
{
    SocketThread *thread = mServer->LockMutexAndGetSocketOnDesc(modem.desc);
    const bool ok = thread && thread->writeData(data, sizeAnswer);
    mServer->UnlockMutex();
    return ok;
}

bool TstSocketThread::waitReceived(Modem &modem, int size, int timeoutMs)
{
    return QTest::qWaitFor([&] { return modem.received.size() >= size; }, timeoutMs);
}

void TstSocketThread::requestNumbersFollowTheirFrames()
{
    // Each frame names the request it answers; a request that ends without
    // an answer says so, and owns at most one late frame.
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, 300, SocketThread::defaultChunkWaitMs);
    auto modem = connectModem();
    QVERIFY(modem);
    SocketThread *thread = threadOf(*modem);
    QVERIFY(thread);
    QList<QPair<QByteArray, quint64>> frames;
    QObject sink;
    connect(
        thread, &SocketThread::receivedData, &sink,
        [&frames](const QByteArray &data, quint64 request) {
            frames.append({data, request});
        },
        Qt::QueuedConnection);
    auto writeNumbered = [&](const QByteArray &data, int sizeAnswer, quint64 request) {
        SocketThread *t = mServer->LockMutexAndGetSocketOnDesc(modem->desc);
        const bool ok = t && t->writeData(data, sizeAnswer, request);
        mServer->UnlockMutex();
        return ok;
    };
    const QByteArray answer = QByteArray::fromHex("0103020064b9af");
    const QByteArray frame = QByteArray("\x10", 1) + answer;
    using Frame = QPair<QByteArray, quint64>;

    // Answered in time.
    QVERIFY(writeNumbered("first", 7, 11));
    QVERIFY(waitReceived(*modem, 6));
    modem->socket->write(frame);
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 1; }, 5000));
    QCOMPARE(frames.at(0), Frame(answer, 11));

    // Not answered in time: ended, then its late answer, then a frame nobody owns.
    QVERIFY(writeNumbered("second", 7, 12));
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 2; }, 5000));
    QCOMPARE(frames.at(1), Frame(QByteArray(), 12));
    modem->socket->write(frame);
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 3; }, 5000));
    QCOMPARE(frames.at(2), Frame(answer, 12));
    modem->socket->write(QByteArray("\x10x", 2));
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 4; }, 5000));
    QCOMPARE(frames.at(3), Frame(QByteArray("x"), 0));

    // Nothing awaited: ended at once, and the next frame is its answer.
    QVERIFY(writeNumbered("third", 0, 13));
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 5; }, 5000));
    QCOMPARE(frames.at(4), Frame(QByteArray(), 13));
    QVERIFY(waitReceived(*modem, 6 + 7 + 6));
    modem->socket->write(frame);
    QVERIFY(QTest::qWaitFor([&] { return frames.size() == 6; }, 5000));
    QCOMPARE(frames.at(5), Frame(answer, 13));
}

void TstSocketThread::answerCollection_data()
{
    QTest::addColumn<int>("sizeAnswer");
    QTest::addColumn<QByteArrayList>("chunks"); // sent by the modem, 50 ms apart
    QTest::addColumn<QByteArray>("delivered");
    QTest::addColumn<bool>("afterChunkWait"); // delivered only after 200 ms of silence

    const QByteArray answer = QByteArray::fromHex("0103020064b9af");
    QTest::newRow("exact length") << 7 << QByteArrayList{QByteArray("\x10", 1) + answer} << answer << false;
    QTest::newRow("longer, delivered whole")
        << 7 << QByteArrayList{QByteArray("\x10", 1) + answer + "xyz"} << answer + "xyz" << false;
    QTest::newRow("exact length in two chunks")
        << 7 << QByteArrayList{QByteArray("\x10", 1) + answer.left(3), answer.mid(3)} << answer << false;
    QTest::newRow("shorter, after the chunk wait")
        << 7 << QByteArrayList{QByteArray("\x10", 1) + answer.left(4)} << answer.left(4) << true;
    QTest::newRow("dribbled, short by one")
        << 7
        << QByteArrayList{QByteArray("\x10", 1), answer.mid(0, 1), answer.mid(1, 2), answer.mid(3, 2), answer.mid(5, 1)}
        << answer.left(6) << true;
}

void TstSocketThread::answerCollection()
{
    QFETCH(int, sizeAnswer);
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, delivered);
    QFETCH(bool, afterChunkWait);
    // A complete answer is delivered without the chunk wait: with that wait
    // far beyond the test's ceiling, delivery within the ceiling shows it.
    if (!afterChunkWait)
        SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, SocketThread::defaultAnswerWaitMs, 600000);

    auto modem = connectModem();
    QVERIFY(modem);
    SocketThread *thread = threadOf(*modem);
    QVERIFY(thread);
    Received received(thread);

    const QByteArray request = QByteArray::fromHex("010300000001840a");
    QVERIFY(write(*modem, request, sizeAnswer));
    QVERIFY(waitReceived(*modem, request.size() + 1));
    QCOMPARE(modem->received, QByteArray("\x10", 1) + request);

    QElapsedTimer clock;
    for (int i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            QTest::qWait(50);
        modem->socket->write(chunks.at(i));
        modem->socket->flush();
        clock.start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 5000);
    QCOMPARE(received.at(0), delivered);
    if (afterChunkWait)
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    QTest::qWait(100);
    QCOMPARE(received.count(), 1);
}

void TstSocketThread::noAnswerDropsRequest()
{
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, 300, SocketThread::defaultChunkWaitMs);
    auto modem = connectModem();
    QVERIFY(modem);
    SocketThread *thread = threadOf(*modem);
    Received received(thread);

    QVERIFY(write(*modem, "first", 4));
    QVERIFY(write(*modem, "second", 4));
    QVERIFY(waitReceived(*modem, 6));
    QCOMPARE(modem->received, QByteArray("\x10"
                                         "first"));
    // The second frame waits for the first one's answer.
    QTest::qWait(150);
    QCOMPARE(modem->received.size(), 6);
    // ... and leaves once the answer wait has dropped the first.
    QVERIFY(waitReceived(*modem, 13, 3000));
    QCOMPARE(modem->received, QByteArray("\x10"
                                         "first"
                                         "\x10"
                                         "second"));
    QCOMPARE(received.count(), 0);
}

void TstSocketThread::nothingAwaitedIsDroppedAfterWrite()
{
    auto modem = connectModem();
    QVERIFY(modem);
    QVERIFY(write(*modem, "a", 0));
    QVERIFY(write(*modem, "b", -1));
    QVERIFY(write(*modem, "c", 3));
    QVERIFY(waitReceived(*modem, 6));
    QCOMPARE(modem->received, QByteArray("\x10"
                                         "a"
                                         "\x10"
                                         "b"
                                         "\x10"
                                         "c"));
}

void TstSocketThread::unsolicitedChunks()
{
    auto modem = connectModem();
    QVERIFY(modem);
    SocketThread *thread = threadOf(*modem);
    Received received(thread);

    const QByteArrayList chunks{QByteArray("\x10"
                                           "abc"),
                                QByteArray("\x07"
                                           "dropped"),
                                QByteArray("\x10", 1),
                                QByteArray("\x10"
                                           "\x10"
                                           "x")};
    for (const QByteArray &chunk : chunks) {
        modem->socket->write(chunk);
        modem->socket->flush();
        QTest::qWait(60);
    }
    QTRY_COMPARE(received.count(), 3);
    QCOMPARE(received.at(0), QByteArray("abc"));
    QCOMPARE(received.at(1), QByteArray());
    QCOMPARE(received.at(2), QByteArray("\x10"
                                        "x"));
}

void TstSocketThread::queueOfSixteen()
{
    auto modem = connectModem();
    QVERIFY(modem);
    for (int i = 0; i < SocketThread::maxQueuedFrames; ++i)
        QVERIFY2(write(*modem, QByteArray::number(i), 5), qPrintable(QString::number(i)));
    QVERIFY(!write(*modem, "17th", 5));
    // Only the head has gone out; an answer frees one place.
    QVERIFY(waitReceived(*modem, 2));
    QTest::qWait(50);
    QCOMPARE(modem->received, QByteArray("\x10"
                                         "0"));
    modem->socket->write("\x10"
                         "12345");
    QVERIFY(waitReceived(*modem, 4));
    QCOMPARE(modem->received, QByteArray("\x10"
                                         "0"
                                         "\x10"
                                         "1"));
    QVERIFY(write(*modem, "17th", 5));
    QVERIFY(!write(*modem, "18th", 5));
}

void TstSocketThread::linkCheck_data()
{
    // One letter per link check the modem receives: g echoes it, w answers a
    // wrong text, p echoes it split over two TCP chunks, s stays silent.
    // Past the end of the script the modem echoes.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("checksAtDisconnect"); // -1: stays connected

    QTest::newRow("always echoed") << QByteArray("gggggg") << -1;
    QTest::newRow("silent three times") << QByteArray("sss") << 3;
    QTest::newRow("wrong three times") << QByteArray("www") << 3;
    QTest::newRow("split echo fails") << QByteArray("ppp") << 3;
    QTest::newRow("good echo resets the count") << QByteArray("wwgwwgww") << -1;
    QTest::newRow("reset, then three failures") << QByteArray("wsgwpw") << 6;
}

void TstSocketThread::linkCheck()
{
    QFETCH(QByteArray, script);
    QFETCH(int, checksAtDisconnect);

    // The split echo's second half follows well within the check interval.
    SocketThread::setTimings(200, 250, 200);
    auto modem = std::make_unique<Modem>();
    modem->socket = std::make_unique<QTcpSocket>();
    QTcpSocket *socket = modem->socket.get();
    int checks = 0;
    int checksWhenClosed = -1;
    QByteArray pending;
    connect(socket, &QTcpSocket::readyRead, socket, [&] {
        pending += socket->readAll();
        while (pending.size() >= kCheckFrame.size()) {
            QCOMPARE(pending.left(kCheckFrame.size()), kCheckFrame);
            pending.remove(0, kCheckFrame.size());
            const char action = checks < script.size() ? script.at(checks) : 'g';
            ++checks;
            if (action == 'g') {
                socket->write(kCheckFrame);
            } else if (action == 'w') {
                socket->write(QByteArray("\x01"
                                         "checkConnectex"));
            } else if (action == 'p') {
                socket->write(kCheckFrame.left(6));
                socket->flush();
                QTimer::singleShot(80, socket, [socket] { socket->write(kCheckFrame.mid(6)); });
            }
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, [&] { checksWhenClosed = checks; });
    socket->connectToHost(QHostAddress::LocalHost, mServer->serverPort());
    QVERIFY(socket->waitForConnected(5000));

    const int enough = qMax(script.size(), checksAtDisconnect) + 1;
    if (checksAtDisconnect < 0) {
        QVERIFY(QTest::qWaitFor([&] { return checks >= enough; }, 10000));
        QCOMPARE(checksWhenClosed, -1);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return checksWhenClosed >= 0; }, 10000));
        QCOMPARE(checksWhenClosed, checksAtDisconnect);
    }
}

void TstSocketThread::linkCheckOnlyAfterAFullIntervalOfSilence()
{
    // Frames to the modem, then frames from it, each far more often than the
    // check interval: no link check while they flow. Then silence: the check
    // comes a full interval after the last frame, and then every interval.
    constexpr int kIntervalMs = 400;
    SocketThread::setTimings(kIntervalMs, SocketThread::defaultAnswerWaitMs, SocketThread::defaultChunkWaitMs);
    auto modem = connectModem();
    QVERIFY(modem);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> checksAt;
    connect(modem->socket.get(), &QTcpSocket::readyRead, modem->socket.get(), [&] {
        while (modem->received.contains(kCheckFrame)) {
            checksAt.append(clock.elapsed());
            modem->received.remove(modem->received.indexOf(kCheckFrame), kCheckFrame.size());
            modem->socket->write(kCheckFrame); // echoed: the link is good
        }
    });
    const QByteArray unasked = QByteArray(1, ModemLink::markerData) + "unasked";
    qint64 lastFrame = 0;
    for (int outgoing = 0; outgoing < 2; ++outgoing) {
        QElapsedTimer phase;
        phase.start();
        while (phase.elapsed() < qint64(kIntervalMs) * 3) {
            lastFrame = clock.elapsed(); // the server has it after this
            if (outgoing == 0) {
                QVERIFY(write(*modem, QByteArray(1, ModemLink::markerData) + "to the modem", 0));
            } else {
                modem->socket->write(unasked);
                modem->socket->flush();
            }
            QTest::qWait(40);
        }
    }
    QVERIFY2(checksAt.isEmpty(), qPrintable(QString::number(checksAt.value(0))));
    QVERIFY(QTest::qWaitFor([&] { return checksAt.size() >= 2; }, 10 * kIntervalMs));
    // The check is due a full interval after the server had the last frame;
    // the timer may fire up to a twentieth early (a coarse timer), and a few
    // milliseconds go to the clocks' grain.
    constexpr int kEarliestMs = kIntervalMs - kIntervalMs / 20 - 5;
    QVERIFY2(checksAt.at(0) >= lastFrame + kEarliestMs, qPrintable(QString::number(checksAt.at(0) - lastFrame)));
    QVERIFY2(checksAt.at(1) - checksAt.at(0) >= kEarliestMs,
             qPrintable(QString::number(checksAt.at(1) - checksAt.at(0))));
}

void TstSocketThread::lookupSkipsStoppingConnection()
{
    auto modem = connectModem();
    QVERIFY(modem);
    auto other = connectModem();
    QVERIFY(other);
    QPointer<SocketThread> thread = threadOf(*modem);
    QVERIFY(thread);

    mServer->StopAndDelSocket(modem->desc);
    // Still listed (its object lives until the loop has ended), never found.
    SocketThread *found = mServer->LockMutexAndGetSocketOnDesc(modem->desc);
    mServer->UnlockMutex();
    QCOMPARE(found, static_cast<SocketThread *>(nullptr));
    QVERIFY(threadOf(*other));

    QTRY_COMPARE(modem->socket->state(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(thread.isNull());
    QVERIFY(threadOf(*other));
    QVERIFY(write(*other, "still here", 0));
    QVERIFY(waitReceived(*other, 11));
}

void TstSocketThread::destroyWithLiveConnections()
{
    std::vector<std::unique_ptr<Modem>> modems;
    int gone = 0;
    QObject counter;
    for (int i = 0; i < 4; ++i) {
        modems.push_back(connectModem());
        QVERIFY(modems.back());
        SocketThread *thread = threadOf(*modems.back());
        QVERIFY(thread);
        connect(thread, &SocketThread::imDestructor, &counter, [&gone] { ++gone; });
    }
    // Frames waiting for answers must not hold the destruction up.
    QVERIFY(write(*modems.front(), "pending", 10));

    mServer.reset();
    QCOMPARE(gone, 4);
    for (auto &modem : modems)
        QTRY_COMPARE(modem->socket->state(), QAbstractSocket::UnconnectedState);
}

void TstSocketThread::idleConnectionsDoNotSpin()
{
    std::vector<std::unique_ptr<Modem>> modems;
    for (int i = 0; i < 4; ++i) {
        modems.push_back(connectModem());
        QVERIFY(modems.back());
    }
    QTest::qWait(50);
    // A polling loop would switch context hundreds of times a second per
    // connection; blocked loops wake only for their (10 s) link checks.
    const long before = voluntarySwitches();
    QThread::msleep(500);
    const long switches = voluntarySwitches() - before;
    QVERIFY2(switches < 40, qPrintable(QStringLiteral("%1 context switches while idle").arg(switches)));
}

void TstSocketThread::answerWaits_data()
{
    QTest::addColumn<QByteArrayList>("chunks"); // from the modem after the request
    QTest::addColumn<int>("waitLeft");          // the answer timer then: -1 stopped, else its length
    QTest::addColumn<QByteArray>("delivered");  // at once, or when that wait runs out

    const int chunkWait = SocketThread::defaultChunkWaitMs;
    const int answerWait = SocketThread::defaultAnswerWaitMs;
    const QByteArray answer = QByteArray::fromHex("0103020064b9af");
    const QByteArray marker("\x10", 1);
    QTest::newRow("whole") << QByteArrayList{marker + answer} << -1 << answer;
    QTest::newRow("longer, whole") << QByteArrayList{marker + answer + "xyz"} << -1 << answer + "xyz";
    QTest::newRow("in two chunks") << QByteArrayList{marker + answer.left(3), answer.mid(3)} << -1 << answer;
    QTest::newRow("one short") << QByteArrayList{marker + answer.left(6)} << chunkWait << answer.left(6);
    QTest::newRow("dribbled, one short") << QByteArrayList{marker, answer.left(2), answer.mid(2, 4)} << chunkWait
                                         << answer.left(6);
    QTest::newRow("marker only") << QByteArrayList{marker} << chunkWait << QByteArray();
    QTest::newRow("nothing") << QByteArrayList{} << answerWait << QByteArray();
    QTest::newRow("wrong marker") << QByteArrayList{QByteArray("\x07", 1) + answer} << -1 << QByteArray();
}

void TstSocketThread::answerWaits()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, waitLeft);
    QFETCH(QByteArray, delivered);

    TcpServer server(QStringLiteral("TcpServTest")); // not listening: the test serves
    SocketThread *link = server.addConnection(1000);
    TestTransport transport(link);
    QList<QPair<QByteArray, quint64>> frames;
    connect(link, &SocketThread::receivedData, link, [&frames](const QByteArray &data, quint64 request) {
        frames.append({data, request});
    });
    link->startServing(&transport);
    QCOMPARE(transport.checkMs, SocketThread::defaultCheckIntervalMs);
    QCOMPARE(transport.deadlineMs, SocketThread::defaultChallengeDeadlineMs);

    const QByteArray request = QByteArray::fromHex("010300000001840a");
    QVERIFY(link->writeData(request, 7, 11));
    QVERIFY(link->runPass());
    QCOMPARE(transport.written, QByteArray("\x10", 1) + request);
    QCOMPARE(transport.answerMs, SocketThread::defaultAnswerWaitMs);
    // Held back until the answer is in or its wait is over.
    QVERIFY(link->writeData("next", 0));
    QVERIFY(!link->runPass());

    for (const QByteArray &chunk : chunks)
        link->bytesReceived(chunk);
    QCOMPARE(transport.answerMs, waitLeft);
    if (waitLeft >= 0) {
        QVERIFY(frames.isEmpty());
        transport.answerMs = -1;
        link->timeoutWaitAnswer();
    }
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).first, delivered);
    QCOMPARE(frames.at(0).second, quint64(11));
    QVERIFY(link->runPass());
    QVERIFY(transport.written.endsWith("\x10next"));
    link->stopServing();
}

void TstSocketThread::linkCheckWaitsForPendingAnswer()
{
    TcpServer server(QStringLiteral("TcpServTest"));
    SocketThread *link = server.addConnection(1000);
    TestTransport transport(link);
    link->startServing(&transport);

    // Echoed: nothing waits any more.
    link->timeoutCheckConnected();
    QVERIFY(link->runPass());
    QCOMPARE(transport.written, kCheckFrame);
    QCOMPARE(transport.answerMs, SocketThread::defaultAnswerWaitMs);
    link->bytesReceived(kCheckFrame);
    QCOMPARE(transport.answerMs, -1);

    // A request awaiting its answer holds the check back; it goes once the
    // request has had its wait.
    transport.written.clear();
    QVERIFY(link->writeData("req", 5));
    QVERIFY(link->runPass());
    link->timeoutCheckConnected();
    QVERIFY(!link->runPass());
    QCOMPARE(transport.written, QByteArray("\x10req"));
    link->timeoutWaitAnswer();
    QVERIFY(!link->runPass()); // the check was not kept for later
    link->timeoutCheckConnected();
    QVERIFY(link->runPass());
    QCOMPARE(transport.written, QByteArray("\x10req") + kCheckFrame);

    // Three checks in a row unanswered: closed at the next pass.
    for (int i = 0; i < SocketThread::maxFailedChecks; ++i) {
        QVERIFY(!link->isStopAndDel());
        if (i > 0) {
            link->timeoutCheckConnected();
            QVERIFY(link->runPass());
        }
        link->timeoutWaitAnswer();
    }
    QVERIFY(link->isStopAndDel());
    QVERIFY(transport.open);
    QVERIFY(link->runPass());
    QVERIFY(!transport.open);
    QVERIFY(link->isStop());
    QCOMPARE(transport.written.count(kCheckFrame), SocketThread::maxFailedChecks);
    link->stopServing();
}

void TstSocketThread::challengeDeadline()
{
    // Closes a connection not through the challenge, and only such a one.
    for (const bool authenticated : {false, true}) {
        TcpServer server(QStringLiteral("TcpServTest"));
        SocketThread *link = server.addConnection(1000);
        TestTransport transport(link);
        link->startServing(&transport);
        if (authenticated)
            link->setAuthenticated();
        link->timeoutChallengeDeadline();
        link->runPass();
        QCOMPARE(transport.open, authenticated);
        QCOMPARE(link->isStop(), !authenticated);
        link->stopServing();
    }
}

QTEST_GUILESS_MAIN(TstSocketThread)
#include "tst_socketthread.moc"
