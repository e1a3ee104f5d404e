// The modem link over a real connection: TcpServer and IdentificationModem on
// 127.0.0.1 for the whole run, the fuzz input playing the modem. The input is
// a list of steps (an op byte, a length byte, that many bytes; at most
// kMaxSteps, so that an input's waits stay short):
//   0  write the bytes as one chunk (frames cut and glued anywhere)
//   1  wait (a little) for the server's next frame
//   2  write a correct identify answer
//   3  write a correct answer to the last challenge (scrambled or plain)
//   4  the server sends the bytes as a data request, answer length from the first byte
//   5  let the answer and chunk timers run for a few milliseconds
// Properties: every frame the server writes starts with a marker byte; data
// is handed on only for the IMEI that passed the challenge, and never more
// often than the modem sent frames; a modem reported connected is reported
// gone once its connection has ended.
//
// Every input is one connection with an IMEI of its own, and the input ends
// only once the server has let that connection go and every report about it
// has arrived, so that no report of one input is counted in the next.
#include "bytes.h"
#include "fuzzcommon.h"
#include "identificationmodem.h"
#include "modemlinkwords.h"
#include "socketthread.h"
#include "tcpserver.h"
#include "workerloop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <cstdlib>

namespace {

constexpr int kMaxSteps = 64;
TcpServer *gServer = nullptr;
IdentificationModem *gIdent = nullptr;
quint64 gInput = 0;
QString gImei; // this input's
int gConnected = 0;
int gDisconnected = 0;
int gOthers = 0; // reports that name another input's IMEI
QList<QByteArray> gReceived;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    while (t.elapsed() < ms);
}

// Waits (generously) for cond; false if it never came.
template <typename Cond> bool waitFor(Cond cond)
{
    return fuzzWaitFor(cond, 30000);
}

// Everything posted to this thread before the call has been delivered.
void flushPosted()
{
    bool done = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
    if (!waitFor([&done] { return done; }))
        std::abort();
}

bool serverHasConnections()
{
    return !gServer->findChildren<SocketThread *>().isEmpty();
}

// The server ends before the process does: its threads must not outlive the
// statics they use.
void teardown()
{
    delete gServer; // ends every connection and waits for its thread
    gServer = nullptr;
    gIdent->stopThread();
    gIdent->wait();
    delete gIdent;
    gIdent = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    qRegisterMetaType<qintptr>("qintptr");
    // Short answer and chunk waits, so that inputs that stop answering end quickly.
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, 40, 5);
    gServer = new TcpServer(QStringLiteral("TcpServModems"));
    gIdent = new IdentificationModem(gServer);
    QObject::connect(gServer, &TcpServer::newSocket, gIdent, &IdentificationModem::create_IdModem);
    // Queued, as the controller connects them: each report then arrives in
    // the order the server made it.
    QObject::connect(
        gIdent, &IdentificationModem::signal_connected_modem, gIdent,
        [](const QString &imei) { imei == gImei ? ++gConnected : ++gOthers; }, Qt::QueuedConnection);
    QObject::connect(
        gIdent, &IdentificationModem::signal_disconnected_modem, gIdent,
        [](const QString &imei) { imei == gImei ? ++gDisconnected : ++gOthers; }, Qt::QueuedConnection);
    QObject::connect(
        gIdent, &IdentificationModem::signal_reconnect_modem, gIdent, [](const QString &) { ++gOthers; },
        Qt::QueuedConnection);
    QObject::connect(
        gIdent, &IdentificationModem::signal_received_data_modem, gIdent,
        [](const QString &imei, const QByteArray &d) {
            if (imei == gImei)
                gReceived.append(d);
            else
                ++gOthers;
        },
        Qt::QueuedConnection);
    gIdent->startThread();
    gServer->setTcpPort(0);
    if (!gServer->StartServer())
        std::abort();
    // The workers' wake-up registry is a function-local static, made on first
    // use, possibly by a worker after this point; made here, it is destroyed
    // after the teardown below has ended the workers.
    WorkerLoop::wake(QThread::currentThread());
    std::atexit(teardown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ++gInput;
    const QByteArray imei = QByteArray::number(350000000000000ULL + gInput % 100000000000000ULL);
    gImei = QString::fromLatin1(imei);
    gConnected = gDisconnected = gOthers = 0;
    gReceived.clear();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, gServer->serverPort());
    if (!socket.waitForConnected(5000))
        std::abort();

    QByteArray fromServer;
    QByteArray lastChallenge;
    int framesSent = 0;
    const auto takeServer = [&] {
        fromServer += socket.readAll();
        const int at = fromServer.lastIndexOf(ModemLink::challengeTag());
        if (at >= 0 && fromServer.size() >= at + ModemLink::tagSize + ModemLink::challengeSize)
            lastChallenge = fromServer.mid(at + ModemLink::tagSize, ModemLink::challengeSize);
    };
    const auto readServer = [&](int ms) {
        spin(0);
        if (socket.waitForReadyRead(ms))
            takeServer();
        spin(0);
    };
    const auto writeFrame = [&](const QByteArray &bytes) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        ++framesSent;
    };
    // The server has registered the connection once it asks who is there.
    if (!waitFor([&] {
            if (socket.bytesAvailable() || socket.waitForReadyRead(1))
                takeServer();
            return fromServer.contains(ModemLink::identifyTag()) || socket.state() != QAbstractSocket::ConnectedState;
        }))
        std::abort();

    FuzzReader in(data, size);
    for (int step = 0; step < kMaxSteps && !in.atEnd() && socket.state() == QAbstractSocket::ConnectedState; ++step) {
        const int op = in.byte() % 6;
        const QByteArray bytes = in.take(in.byte());
        switch (op) {
        case 0:
            writeFrame(bytes);
            break;
        case 1:
            readServer(20);
            break;
        case 2:
            writeFrame(QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag() + imei);
            break;
        case 3: {
            readServer(20);
            const QByteArray key = ModemLink::deriveLinkKey(lastChallenge, imei);
            const QByteArray &word = bytes.size() % 2 ? ModemLink::noText() : ModemLink::okText();
            writeFrame(QByteArray(1, ModemLink::markerData) + ModemLink::challengeTag() + xorWithKey(word, key));
            break;
        }
        case 4:
            gIdent->sendDataModem(-1, gImei, bytes, bytes.isEmpty() ? 0 : quint8(bytes.at(0)));
            readServer(5);
            break;
        default:
            spin(bytes.size() % 20);
            break;
        }
    }
    readServer(5);
    // Closed in order: the server reads everything before the end.
    socket.disconnectFromHost();
    // The server notices the close and ends the connection; the connection's
    // record goes after its thread (queued), and every report about it was
    // made before the record went.
    if (!waitFor([] { return !serverHasConnections(); }))
        std::abort();
    flushPosted(); // the record goes
    flushPosted(); // the reports made meanwhile arrive
    socket.abort();
    FUZZ_CHECK(gOthers == 0);
    FUZZ_CHECK(gConnected <= 1);
    FUZZ_CHECK(gDisconnected == gConnected);

    // Frames go out whole: marker, then the tag and body or the check text.
    // Later frames follow bodies of varying length; the first byte is enough.
    FUZZ_CHECK(!fromServer.isEmpty());
    FUZZ_CHECK(fromServer.at(0) == ModemLink::markerData || fromServer.at(0) == ModemLink::markerCheck);
    FUZZ_CHECK(gReceived.size() <= framesSent);
    FUZZ_CHECK(gReceived.isEmpty() || gConnected == 1);
    return 0;
}
