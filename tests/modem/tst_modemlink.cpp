// The whole modem link with an emulated modem: TcpServer, IdentificationModem
// and the emulator's modem with its Modbus devices, over loopback, with the
// emulator's faults switched on case by case.

#include "bytes.h"
#include "emulatedmodem.h"
#include "identificationmodem.h"
#include "socketthread.h"
#include "tcpserver.h"

#include "queuedspy.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
const QByteArray kImei("356938035643809");
// The length is given because the plain char pointer constructor would stop at the first zero:
// four letters and four zeros make the 8 bytes that the tests add to each expected answer size.
const QByteArray kUserTag("user\0\0\0\0", 8);

// Turns hex text into a complete frame, so the rows spell out only the readable part:
// "010300000002" is 6 bytes and comes back as 8 with its CRC.
QByteArray rtu(const QByteArray &hexWithoutCrc)
{
    return appendModbusCrc(QByteArray::fromHex(hexWithoutCrc));
}
} // namespace

// Sends tagged Modbus requests in at the IdentificationModem end and checks what comes back there.
// QtTest runs init() and cleanup() around each test and each data row, so a fault or a shortened
// timing never carries over. A test picks its timings first, then brings the modem online, then
// sends.
class TstModemLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modbusThroughTheLink_data();
    void modbusThroughTheLink();
    void unansweredRequests_data();
    void unansweredRequests();
    void writeSingleRegister();
    void refusedChallenge();
    void linkCheckFaults_data();
    void linkCheckFaults();

private:
    void startModem(const ModemFaults &faults, bool plain = false);
    QString startOnline(const QString &fault, bool plain = false);

    std::unique_ptr<TcpServer> mServer;
    std::unique_ptr<IdentificationModem> mIdent;
    std::unique_ptr<EmulatedModem> mModem;
    std::unique_ptr<QueuedSpy> mConnected;
    std::unique_ptr<QueuedSpy> mDisconnected;
    std::unique_ptr<QueuedSpy> mReceived;
};

void TstModemLink::initTestCase()
{
    // Registered under its typedef name, so that signal arguments declared as qintptr can be
    // looked up by that name when they are queued or recorded.
    qRegisterMetaType<qintptr>("qintptr");
}

void TstModemLink::init()
{
    // The timings are static and outlive a test, so they are set again here; a test that needs
    // shorter ones overrides them before its modem connects.
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, 1500, SocketThread::defaultChunkWaitMs);
    mServer = std::make_unique<TcpServer>(QStringLiteral("TcpServModems"));
    mIdent = std::make_unique<IdentificationModem>(mServer.get());
    // Connected before the server starts listening, so no incoming socket can go unnoticed.
    connect(mServer.get(), &TcpServer::newSocket, mIdent.get(), &IdentificationModem::create_IdModem);
    mConnected = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_connected_modem);
    mDisconnected = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_disconnected_modem);
    mReceived = std::make_unique<QueuedSpy>(mIdent.get(), &IdentificationModem::signal_received_data_modem);
    mIdent->startThread();
    // Port 0 lets the system choose a free port; startModem() asks the server which one it got.
    mServer->setTcpPort(0);
    QVERIFY(mServer->StartServer());
}

void TstModemLink::cleanup()
{
    mModem.reset();
    mServer.reset();
    mIdent->stopThread();
    // isRun() is polled with events still being processed, and the object is deleted only once it
    // is false. After 5 s QVERIFY returns, leaving the reset undone.
    QVERIFY(QTest::qWaitFor([&] { return !mIdent->isRun(); }, 5000));
    mIdent.reset();
}

void TstModemLink::startModem(const ModemFaults &faults, bool plain)
{
    ModbusDeviceSim devices = ModbusDeviceSim::builtIn();
    devices.setDriftIntervalMs(0); // fixed values: answers can be predicted
    mModem = std::make_unique<EmulatedModem>(kImei, devices);
    // Faults and mode are in place before the connection is made, so they can already affect the
    // challenge.
    mModem->setFaults(faults);
    mModem->setPlain(plain);
    mModem->connectToServer(QStringLiteral("127.0.0.1"), mServer->serverPort());
}

// Starts the modem with the faults the emulator's --fault text `fault` names
// (none when empty) and waits until the server has it online; what went
// wrong, or an empty text.
QString TstModemLink::startOnline(const QString &fault, bool plain)
{
    ModemFaults faults;
    QString error;
    if (!fault.isEmpty() && !faults.apply(fault, &error))
        return error;
    startModem(faults, plain);
    if (!QTest::qWaitFor([this]() { return mConnected->count() >= 1; }, 5000))
        return QStringLiteral("the modem did not come online");
    // The wait above accepts one or more, so that a modem announced twice is reported here as such
    // and not as a timeout.
    if (mConnected->count() != 1)
        return QStringLiteral("the modem came online %1 times").arg(mConnected->count());
    return QString();
}

void TstModemLink::modbusThroughTheLink_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QByteArray>("answer"); // after the channel tag

    // Device 1, registers 0 and 1 of the built-in map: 2300 and 500.
    const QByteArray good = rtu("010304"
                                "08fc"
                                "01f4");
    QTest::newRow("scrambled") << QString() << false << good;
    QTest::newRow("plain mode") << QString() << true << good;
    QTest::newRow("late") << QStringLiteral("late=300") << false << good;
    QTest::newRow("chunked") << QStringLiteral("chunked=3") << false << good;
    QTest::newRow("dribbled") << QStringLiteral("dribble=10") << false << good;
    // The CRC is computed for address 02, so the frame is valid in itself and only its address
    // differs from the request's. The link is expected to deliver it as it is.
    QTest::newRow("wrong address") << QStringLiteral("wrong-address") << false
                                   << rtu("020304"
                                          "08fc"
                                          "01f4");
    QByteArray badCrc = good;
    // XOR with a nonzero value always changes the byte, so this CRC cannot match. The row expects
    // the damaged frame to arrive unchanged: judging the CRC is left to the receiver.
    badCrc[badCrc.size() - 1] = static_cast<char>(badCrc.at(badCrc.size() - 1) ^ 0x5A);
    QTest::newRow("bad CRC") << QStringLiteral("bad-crc") << false << badCrc;
    // Short answers arrive once 200 ms pass without more.
    QTest::newRow("truncated") << QStringLiteral("truncated=2") << false << good.left(good.size() - 2);
    // 0x83 is function 3 with the top bit set, followed by the exception code 2. With its CRC the
    // answer has 5 bytes, short of the 9 a normal one has.
    QTest::newRow("exception") << QStringLiteral("exception=2") << false << rtu("018302");
}

void TstModemLink::modbusThroughTheLink()
{
    QFETCH(QString, fault);
    QFETCH(bool, plain);
    QFETCH(QByteArray, answer);

    const QString error = startOnline(fault, plain);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(mConnected->at(0).at(0).toString(), QString::fromLatin1(kImei));

    const QByteArray request = rtu("010300000002");
    // The expected size counts the tag too: a normal answer for two registers has 3 header bytes,
    // 4 data bytes and 2 CRC bytes, so 8 + 9 = 17.
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), kUserTag + request, 8 + modbusAnswerSize(request));
    QTRY_COMPARE_WITH_TIMEOUT(mReceived->count(), 1, 5000);
    QCOMPARE(mReceived->at(0).at(1).toByteArray(), kUserTag + answer);
    // The wait above ends at the first delivery; this pause gives a duplicate time to show up.
    QTest::qWait(50);
    QCOMPARE(mReceived->count(), 1);
}

void TstModemLink::unansweredRequests_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("missing answers") << QStringLiteral("missing") << rtu("010300000002");
    QTest::newRow("unknown device") << QString() << rtu("070300000002");
    QByteArray badCrc = rtu("010300000002");
    // Index 7 is the last of the frame's 8 bytes, in the CRC; one flipped bit is enough to make it
    // wrong.
    badCrc[7] = static_cast<char>(badCrc.at(7) ^ 0x01);
    QTest::newRow("request with bad CRC") << QString() << badCrc;
}

void TstModemLink::unansweredRequests()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, request);

    // Shortened from init()'s 1500 ms so that the 500 ms pause below outlasts the answer wait.
    SocketThread::setTimings(SocketThread::defaultCheckIntervalMs, 300, SocketThread::defaultChunkWaitMs);
    const QString error = startOnline(fault);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const QByteArray iecTag("iec104\0\0", 8);
    // Each row asks for two registers, hence the fixed 9 bytes.
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), iecTag + request, 8 + 9);
    QTest::qWait(500);
    QCOMPARE(mReceived->count(), 0);
    // The request was dropped after the answer wait; the link goes on.
    mModem->setFaults(ModemFaults());
    const QByteArray next = rtu("020300000001");
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), iecTag + next, 8 + modbusAnswerSize(next));
    QTRY_COMPARE(mReceived->count(), 1);
    // Device 2 answers register 0 with 0x000f, that is 15. As the only delivery, it also shows
    // that nothing of the dropped request came through late.
    QCOMPARE(mReceived->at(0).at(1).toByteArray(), iecTag + rtu("020302000f"));
}

void TstModemLink::writeSingleRegister()
{
    const QString error = startOnline(QString());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray write = rtu("010600041234");
    mIdent->sendDataModem(-1, QString::fromLatin1(kImei), kUserTag + write, 8 + modbusAnswerSize(write));
    QTRY_COMPARE(mReceived->count(), 1);
    // Modbus answers a single register write by echoing the request, so the same bytes are
    // expected back.
    QCOMPARE(mReceived->at(0).at(1).toByteArray(), kUserTag + write);
    // The echo alone would not prove the write, so the emulator's own register 4 is read as well.
    QCOMPARE(mModem->devices().value(1, 4), 0x1234);
}

void TstModemLink::refusedChallenge()
{
    ModemFaults faults;
    faults.wrongChallenge = true;
    startModem(faults);
    QSignalSpy closed(mModem.get(), &EmulatedModem::connectionClosed);
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(mConnected->count(), 0);
    // A modem that was never announced as connected must not be announced as disconnected either.
    QCOMPARE(mDisconnected->count(), 0);
}

void TstModemLink::linkCheckFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("silent link checks") << QStringLiteral("silent-check");
    QTest::newRow("wrong link checks") << QStringLiteral("wrong-check");
    QTest::newRow("answered link checks") << QString();
}

void TstModemLink::linkCheckFaults()
{
    QFETCH(QString, fault);
    // Checks every 50 ms with a 150 ms answer wait let three failures in a row, which close a
    // connection, happen within about 3 * (50 + 150) = 600 ms.
    SocketThread::setTimings(50, 150, SocketThread::defaultChunkWaitMs);
    const QString error = startOnline(fault);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (fault.isEmpty()) {
        QTest::qWait(800); // well over three link checks
        QCOMPARE(mDisconnected->count(), 0);
        QVERIFY(mModem->isConnected());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(mDisconnected->count(), 1, 5000);
        QCOMPARE(mDisconnected->at(0).at(0).toString(), QString::fromLatin1(kImei));
        QVERIFY(!mModem->isConnected());
    }
}

QTEST_GUILESS_MAIN(TstModemLink)
#include "tst_modemlink.moc"
