// The IEC 104 layer's APDU reading and its handlers, over a real connection:
// one controlled station on 127.0.0.1 for the whole run; each input is split
// into chunks (a length byte, then that many bytes) written one by one to a
// new connection, so frames arrive cut and glued at arbitrary places. A
// TESTFR act closes the input: its confirmation, or the station closing the
// connection, shows that every byte before it has been handled.
#include "../tests/iec104/cs104/station.h"
#include "fuzzcommon.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <cstdlib>

namespace {

Station *gStation = nullptr;

// Generous: the station always takes a connection, and closes an idle one
// after t3 + t1 at the latest.
constexpr int kCeilingMs = 30000;

// The station ends before the process does: its thread must not outlive the
// statics it uses.
void teardown()
{
    delete gStation;
    gStation = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    gStation = new Station();
    sCS104_APCIParameters &apci = *gStation->apci();
    apci.t1Ms = 300; // short timers: an input never waits long
    apci.t2Ms = 50;
    apci.t3Ms = 500;
    gStation->points = 40;
    gStation->perAsdu = 20;
    if (!gStation->start())
        std::abort();
    std::atexit(teardown);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, gStation->port);
    if (!socket.waitForConnected(kCeilingMs) ||
        !fuzzWaitFor([] { return CS104_Slave_getOpenConnections(gStation->slave) == 1; }, kCeilingMs))
        std::abort();
    FuzzReader in(data, size);
    while (!in.atEnd() && socket.state() == QAbstractSocket::ConnectedState) {
        const QByteArray chunk = in.take(in.byte());
        socket.write(chunk);
        socket.waitForBytesWritten(1000);
    }
    QByteArray received;
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(testmaster::uFrame(testmaster::TESTFR_ACT));
        socket.waitForBytesWritten(1000);
        const QByteArray con = testmaster::uFrame(testmaster::TESTFR_CON);
        QElapsedTimer waited;
        waited.start();
        while (!received.contains(con) && socket.state() == QAbstractSocket::ConnectedState &&
               waited.elapsed() < kCeilingMs) {
            if (socket.waitForReadyRead(100))
                received += socket.readAll();
        }
    }
    // What the station sent is well framed: start octet 0x68 and a length of
    // 4..253 for every APDU.
    for (int i = 0; i + 1 < received.size();) {
        FUZZ_CHECK(quint8(received.at(i)) == 0x68);
        const int length = quint8(received.at(i + 1));
        FUZZ_CHECK(length >= 4 && length <= 253);
        i += 2 + length;
    }
    socket.abort();
    if (!fuzzWaitFor([] { return CS104_Slave_getOpenConnections(gStation->slave) == 0; }, kCeilingMs))
        std::abort();
    return 0;
}
