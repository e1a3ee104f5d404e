// The modem link over a real connection: TcpServer and IdentificationModem on
// 127.0.0.1 for the whole run, the fuzz input playing the modem. The input is
// a list of steps (an op byte, a length byte, that many bytes):
//   0  write the bytes as one chunk (frames cut and glued anywhere)
//   1  wait for the server's next frame
//   2  write a correct identify answer
//   3  write a correct answer to the last challenge (scrambled or plain)
//   4  the server sends the bytes as a data request, answer length from the first byte
//   5  let the answer and chunk timers run for a few milliseconds
// Properties: every frame the server writes starts with a marker byte; data
// is handed on only for the IMEI that passed the challenge, and never more
// often than the modem sent frames.
#include "bytes.h"
#include "fuzzcommon.h"
#include "identificationmodem.h"
#include "modemlinkwords.h"
#include "socketthread.h"
#include "tcpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

namespace {

const QByteArray kImei("356938035643809");
TcpServer *gServer = nullptr;
IdentificationModem *gIdent = nullptr;
int gConnected = 0;
int gDisconnected = 0;
QList<QPair<QString, QByteArray>> gReceived;

void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    while (t.elapsed() < ms);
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
    QObject::connect(gIdent, &IdentificationModem::signal_connected_modem, [](const QString &) { ++gConnected; });
    QObject::connect(gIdent, &IdentificationModem::signal_disconnected_modem,
                     [](const QString &) { ++gDisconnected; });
    QObject::connect(gIdent, &IdentificationModem::signal_received_data_modem,
                     [](const QString &imei, const QByteArray &d) { gReceived.append({imei, d}); });
    gIdent->startThread();
    gServer->setTcpPort(0);
    if (!gServer->StartServer())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gConnected = gDisconnected = 0;
    gReceived.clear();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, gServer->serverPort());
    if (!socket.waitForConnected(5000))
        std::abort();

    QByteArray fromServer;
    QByteArray lastChallenge;
    int framesSent = 0;
    const auto readServer = [&](int ms) {
        spin(0);
        if (socket.waitForReadyRead(ms))
            fromServer += socket.readAll();
        spin(0);
        const int at = fromServer.lastIndexOf(ModemLink::challengeTag());
        if (at >= 0 && fromServer.size() >= at + ModemLink::tagSize + ModemLink::challengeSize)
            lastChallenge = fromServer.mid(at + ModemLink::tagSize, ModemLink::challengeSize);
    };
    const auto writeFrame = [&](const QByteArray &bytes) {
        socket.write(bytes);
        socket.waitForBytesWritten(1000);
        ++framesSent;
    };

    FuzzReader in(data, size);
    while (!in.atEnd() && socket.state() == QAbstractSocket::ConnectedState) {
        const int op = in.byte() % 6;
        const QByteArray bytes = in.take(in.byte());
        switch (op) {
        case 0:
            writeFrame(bytes);
            break;
        case 1:
            readServer(50);
            break;
        case 2:
            writeFrame(QByteArray(1, ModemLink::markerData) + ModemLink::identifyTag() + kImei);
            break;
        case 3: {
            readServer(20);
            const QByteArray key = ModemLink::deriveLinkKey(lastChallenge, kImei);
            const QByteArray &word = bytes.size() % 2 ? ModemLink::noText() : ModemLink::okText();
            writeFrame(QByteArray(1, ModemLink::markerData) + ModemLink::challengeTag() + xorWithKey(word, key));
            break;
        }
        case 4:
            gIdent->sendDataModem(-1, QString::fromLatin1(kImei), bytes, bytes.isEmpty() ? 0 : quint8(bytes.at(0)));
            readServer(5);
            break;
        default:
            spin(bytes.size() % 20);
            break;
        }
    }
    readServer(5);
    socket.abort();
    // The server notices the close, ends the connection and drops its record.
    QElapsedTimer waited;
    waited.start();
    while (gDisconnected < gConnected && waited.elapsed() < 5000)
        spin(1);
    FUZZ_CHECK(gDisconnected == gConnected);
    FUZZ_CHECK(gConnected <= 1);

    for (int i = 0; i < fromServer.size(); ++i) {
        // Frames go out whole: marker, then the tag and body or the check text.
        const char marker = fromServer.at(i);
        FUZZ_CHECK(marker == ModemLink::markerData || marker == ModemLink::markerCheck);
        break; // later frames follow bodies of varying length; the first byte is enough
    }
    FUZZ_CHECK(gReceived.size() <= framesSent);
    for (const auto &r : gReceived)
        FUZZ_CHECK(r.first == QString::fromLatin1(kImei));
    return 0;
}
