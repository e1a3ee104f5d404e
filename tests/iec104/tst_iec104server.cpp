// The per-object IEC 104 server end to end: an iec_60870_5_104 whose Modbus
// requests are answered by a simulated device, and a small IEC 104 master of
// this test connected over 127.0.0.1.
#include "iec_60870_5_104.h"

#include "bytes.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>

namespace {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// ---------------------------------------------------------------- test master

struct InfoObject
{
    int ioa = 0;
    double value = 0;
    int quality = 0;
};

struct Asdu
{
    int type = 0;
    int cause = 0;
    bool negative = false;
    int oa = 0;
    int ca = 0;
    QList<InfoObject> objects;
};

// Octets of one information element after the 3-octet address, by type.
int elementSize(int type)
{
    switch (type) {
    case 1:
    case 45:
    case 46:
    case 100:
        return 1;
    case 11:
    case 49:
        return 3;
    case 13:
        return 5;
    default:
        return -1;
    }
}

Asdu parseAsdu(const QByteArray &a)
{
    Asdu asdu;
    auto u8 = [&](int i) { return quint8(a.at(i)); };
    asdu.type = u8(0);
    const int count = u8(1) & 0x7F;
    asdu.cause = u8(2) & 0x3F;
    asdu.negative = (u8(2) & 0x40) != 0;
    asdu.oa = u8(3);
    asdu.ca = u8(4) | u8(5) << 8;
    const int size = elementSize(asdu.type);
    int at = 6;
    for (int n = 0; n < count && size > 0 && at + 3 + size <= a.size(); ++n) {
        InfoObject io;
        io.ioa = u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16;
        at += 3;
        switch (asdu.type) {
        case 1:
            io.value = u8(at) & 1;
            io.quality = u8(at) & 0xF0;
            break;
        case 11:
        case 49:
            io.value = qint16(u8(at) | u8(at + 1) << 8);
            io.quality = u8(at + 2);
            break;
        case 13: {
            const quint32 bits =
                quint32(u8(at)) | quint32(u8(at + 1)) << 8 | quint32(u8(at + 2)) << 16 | quint32(u8(at + 3)) << 24;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            io.value = f;
            io.quality = u8(at + 4);
            break;
        }
        default:
            io.value = u8(at);
        }
        at += size;
        asdu.objects.append(io);
    }
    return asdu;
}

QByteArray commandAsdu(int type, int cause, int ioa, const QByteArray &element)
{
    QByteArray a;
    a.append(char(type));
    a.append(char(1));
    a.append(char(cause));
    a.append(char(0));
    a.append(char(1));
    a.append(char(0));
    a.append(char(ioa & 0xFF));
    a.append(char((ioa >> 8) & 0xFF));
    a.append(char((ioa >> 16) & 0xFF));
    return a + element;
}

QByteArray interrogation(int qoi)
{
    return commandAsdu(100, 6, 0, QByteArray(1, char(qoi)));
}

QByteArray singleCommand(int ioa, bool on, int cause = 6)
{
    return commandAsdu(45, cause, ioa, QByteArray(1, char(on ? 1 : 0)));
}

QByteArray setpointScaled(int ioa, qint16 value)
{
    QByteArray e;
    e.append(char(value & 0xFF));
    e.append(char((value >> 8) & 0xFF));
    e.append(char(0));
    return commandAsdu(49, 6, ioa, e);
}

// A controlling station: STARTDT, I-frames out, every received I-frame
// acknowledged at once, TESTFR answered. Lives in the test thread.
class TestMaster : public QObject
{
public:
    QList<Asdu> asdus;
    bool startedDt = false;

    bool connectTo(quint16 port)
    {
        QObject::connect(&mSocket, &QTcpSocket::readyRead, this, [this]() { onReadyRead(); });
        mSocket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([this]() { return mSocket.state() == QAbstractSocket::ConnectedState; }, 5000))
            return false;
        mSocket.write(QByteArray::fromHex("680407000000"));
        return waitUntil([this]() { return startedDt; }, 5000);
    }

    void send(const QByteArray &asdu)
    {
        QByteArray apdu;
        apdu.append(char(0x68));
        apdu.append(char(asdu.size() + 4));
        apdu.append(char((mSendSeq << 1) & 0xFE));
        apdu.append(char((mSendSeq >> 7) & 0xFF));
        apdu.append(char((mRecvSeq << 1) & 0xFE));
        apdu.append(char((mRecvSeq >> 7) & 0xFF));
        apdu.append(asdu);
        mSendSeq = (mSendSeq + 1) & 0x7FFF;
        mSocket.write(apdu);
    }

    // Index of the first ASDU from index from on that matches.
    int find(const std::function<bool(const Asdu &)> &match, int from = 0) const
    {
        for (int i = from; i < asdus.size(); ++i) {
            if (match(asdus.at(i)))
                return i;
        }
        return -1;
    }

    // Sends a station interrogation and waits for its termination; returns
    // the index of its confirmation, or -1.
    int interrogate(int timeoutMs = 20000)
    {
        const int from = asdus.size();
        send(interrogation(20));
        const auto isTerm = [](const Asdu &a) { return a.type == 100 && a.cause == 10; };
        if (!waitUntil([&]() { return find(isTerm, from) >= 0; }, timeoutMs))
            return -1;
        return find([](const Asdu &a) { return a.type == 100 && a.cause == 7; }, from);
    }

    bool isConnected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }

private:
    void onReadyRead()
    {
        mBuffer += mSocket.readAll();
        while (mBuffer.size() >= 2) {
            const int length = quint8(mBuffer.at(1));
            if (quint8(mBuffer.at(0)) != 0x68 || length < 4) {
                mSocket.abort();
                return;
            }
            if (mBuffer.size() < 2 + length)
                return;
            const QByteArray apdu = mBuffer.left(2 + length);
            mBuffer.remove(0, 2 + length);
            const quint8 c1 = quint8(apdu.at(2));
            if ((c1 & 1) == 0) {
                mRecvSeq = (mRecvSeq + 1) & 0x7FFF;
                asdus.append(parseAsdu(apdu.mid(6)));
                QByteArray ack = QByteArray::fromHex("68040100");
                ack.append(char((mRecvSeq << 1) & 0xFE));
                ack.append(char((mRecvSeq >> 7) & 0xFF));
                mSocket.write(ack);
            } else if ((c1 & 3) == 3) {
                if (c1 == 0x0B)
                    startedDt = true;
                else if (c1 == 0x43)
                    mSocket.write(QByteArray::fromHex("680483000000"));
            }
        }
    }

    QTcpSocket mSocket;
    QByteArray mBuffer;
    int mSendSeq = 0;
    int mRecvSeq = 0;
};

// ---------------------------------------------------------------- simulated device

// Answers the server's Modbus RTU requests from a register map, after a short
// delay, like a modem would; can misbehave on request.
class DeviceSim : public QObject
{
public:
    enum Fault { None, ByteCountPlus2, ShortFrame, OtherDevice, Silent, ExceptionToWrites };

    explicit DeviceSim(iec_60870_5_104 *server) : mServer(server)
    {
        QObject::connect(server, &iec_60870_5_104::signal_sendData, this,
                         [this](const QByteArray &request) { onRequest(request); });
    }

    QMap<QPair<int, int>, quint16> registers;
    QList<QByteArray> requests;
    QList<QByteArray> writes;
    QList<qint64> requestTimes;
    Fault fault = None;
    int answered = 0;

    void release()
    {
        fault = None;
        if (!mPending.isEmpty())
            answer(mPending);
        mPending.clear();
    }

    int readsAfter(int index) const
    {
        int n = 0;
        for (int i = index; i < requests.size(); ++i)
            n += quint8(requests.at(i).at(1)) == 3 ? 1 : 0;
        return n;
    }

private:
    void onRequest(const QByteArray &request)
    {
        if (!mClock.isValid())
            mClock.start();
        requests.append(request);
        requestTimes.append(mClock.elapsed());
        if (quint8(request.at(1)) == 6)
            writes.append(request);
        if (fault == Silent) {
            mPending = request;
            return;
        }
        QTimer::singleShot(1, this, [this, request]() { answer(request); });
    }

    void answer(const QByteArray &request)
    {
        const int device = quint8(request.at(0));
        const int function = quint8(request.at(1));
        const int reg = quint8(request.at(2)) << 8 | quint8(request.at(3));
        const int word = quint8(request.at(4)) << 8 | quint8(request.at(5));
        QByteArray reply;
        if (function == 6) {
            if (fault == ExceptionToWrites) {
                // exception 2 (illegal data address)
                reply = appendModbusCrc(QByteArray(1, char(device)) + QByteArray::fromHex("8602"));
            } else {
                registers[{device, reg}] = quint16(word);
                reply = request;
            }
        } else {
            reply.append(char(fault == OtherDevice ? device + 1 : device));
            reply.append(char(3));
            reply.append(char(2 * word + (fault == ByteCountPlus2 ? 2 : 0)));
            for (int r = reg; r < reg + word; ++r) {
                const quint16 v = registers.value({device, r}, 0);
                reply.append(char(v >> 8));
                reply.append(char(v & 0xFF));
            }
            if (fault == ByteCountPlus2)
                reply.append(QByteArray(2, '\0'));
            if (fault == ShortFrame)
                reply.chop(2);
            reply = appendModbusCrc(reply);
        }
        ++answered;
        mServer->addReceivedData(reply);
    }

    iec_60870_5_104 *mServer;
    QByteArray mPending;
    QElapsedTimer mClock;
};

// ---------------------------------------------------------------- fixture

tagIec104 makeTag(int device, int reg, int typeIec, int ioa, int typeModbus = TypeModbusUint16, int fix = 0)
{
    tagIec104 t;
    t.name = QStringLiteral("T%1").arg(ioa);
    t.addrDevModbusRTU = device;
    t.addrModbusRTU = reg;
    t.typeIec104 = typeIec;
    t.addrIec104 = ioa;
    t.typeModbusRTU = typeModbus;
    t.fixPointOrBit = fix;
    return t;
}

struct Station
{
    iec_60870_5_104 server;
    DeviceSim device{&server};
    TestMaster master;
    quint16 port = 0;
    QSignalSpy started{&server, &iec_60870_5_104::signal_iecServerStarted};
    QSignalSpy stopped{&server, &iec_60870_5_104::signal_iecServerStoped};
    QSignalSpy errorStart{&server, &iec_60870_5_104::signal_iecServerErrorStart};

    explicit Station(const QList<tagIec104> &tags, int answerTimeoutMs = ModbusPoll::AnswerTimeoutMs)
    {
        port = freePort();
        server.setAnswerTimeoutMs(answerTimeoutMs);
        server.setStopPauseMs(0);
        server.setSettingsIec104(QStringLiteral("127.0.0.1"), port, tags);
    }
    ~Station()
    {
        server.requestStop();
        server.wait();
    }
    bool start(bool connectMaster = true)
    {
        server.startServer();
        if (!waitUntil([this]() { return started.count() > 0; }))
            return false;
        return !connectMaster || master.connectTo(port);
    }
    bool allGood()
    {
        for (const tagIec104 &t : server.tags()) {
            if (t.use && t.isMonitor() && t.quality != 0)
                return false;
        }
        return true;
    }
    tagIec104 tagAt(int index) { return server.tags().value(index); }
};

// The reply ASDUs of an interrogation whose confirmation is at index con.
QList<Asdu> interrogationReplies(const TestMaster &master, int con)
{
    QList<Asdu> replies;
    for (int i = con + 1; i < master.asdus.size(); ++i) {
        const Asdu &a = master.asdus.at(i);
        if (a.type == 100 && a.cause == 10)
            break;
        if (a.cause == 20)
            replies.append(a);
    }
    return replies;
}

} // namespace

Q_DECLARE_METATYPE(DeviceSim::Fault)

class TestIec104Server : public QObject
{
    Q_OBJECT

private slots:
    void interrogationShowsPolledValues();
    void spontaneousOnChange();
    void commands_data();
    void commands();
    void interrogationSplitsByTypeAndSize();
    void interrogationOfThreeThousandTags();
    void badAnswersInvalidateBlock_data();
    void badAnswersInvalidateBlock();
    void lateAnswerOfOtherDeviceIsNotTaken();
    void writeWithExceptionWaitsForTimeout();
    void noMonitorTagsStartsNothing();
    void portInUseReportsErrorStart();
    void stopAndRestart();
    void userHandover();
};

void TestIec104Server::interrogationShowsPolledValues()
{
    QList<tagIec104> tags{
        makeTag(1, 0x10, TypeIec104_M_SP_NA_1, 101, TypeModbusBool, 3),
        makeTag(1, 0x11, TypeIec104_M_ME_NB_1, 102, TypeModbusInt16),
        makeTag(1, 0x12, TypeIec104_M_ME_NC_1, 103, TypeModbusUint16, 2),
        makeTag(200, 0x05, TypeIec104_M_ME_NB_1, 104),
        makeTag(1, 0x11, TypeIec104_M_ME_NB_1, 105), // unused, on a polled register
        makeTag(1, 0x20, TypeIec104_C_SC_NA_1, 106),
    };
    tags[4].use = false;
    Station s(tags);
    s.device.registers[{1, 0x10}] = 0x0008;
    s.device.registers[{1, 0x11}] = 0xFFFE;
    s.device.registers[{1, 0x12}] = 1234;
    s.device.registers[{200, 0x05}] = 0x7FFF;
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());

    // Before the first answer: every used monitor tag, quality invalid.
    int con = s.master.interrogate();
    QVERIFY(con >= 0);
    QVERIFY(!s.master.asdus.at(con).negative);
    QList<Asdu> replies = interrogationReplies(s.master, con);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).type, 1);
    QCOMPARE(replies.at(1).type, 11);
    QCOMPARE(replies.at(2).type, 13);
    QCOMPARE(replies.at(1).objects.size(), 2); // 102 and 104; 105 is unused
    for (const Asdu &a : replies) {
        QCOMPARE(a.ca, 1);
        QCOMPARE(a.oa, 0);
        for (const InfoObject &io : a.objects) {
            QCOMPARE(io.quality, 0x80);
            QCOMPARE(io.value, 0.0);
        }
    }

    s.device.release();
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(4).quality, quint8(0x10)); // unused: blocked

    con = s.master.interrogate();
    QVERIFY(con >= 0);
    replies = interrogationReplies(s.master, con);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).objects.size(), 1);
    QCOMPARE(replies.at(0).objects.at(0).ioa, 101);
    QCOMPARE(replies.at(0).objects.at(0).value, 1.0);
    QCOMPARE(replies.at(0).objects.at(0).quality, 0);
    QCOMPARE(replies.at(1).objects.at(0).ioa, 102);
    QCOMPARE(replies.at(1).objects.at(0).value, -2.0);
    QCOMPARE(replies.at(1).objects.at(1).ioa, 104);
    QCOMPARE(replies.at(1).objects.at(1).value, 32767.0); // device 200 found again
    QCOMPARE(replies.at(1).objects.at(1).quality, 0);
    QCOMPARE(replies.at(2).objects.at(0).ioa, 103);
    QCOMPARE(float(replies.at(2).objects.at(0).value), 12.34f);
    QCOMPARE(replies.at(2).objects.at(0).quality, 0);
}

void TestIec104Server::spontaneousOnChange()
{
    QList<tagIec104> tags{makeTag(1, 1, TypeIec104_M_ME_NB_1, 100), makeTag(1, 2, TypeIec104_M_ME_NB_1, 101)};
    tags[0].useSpont = true;
    Station s(tags);
    QVERIFY(s.start());
    const auto spontOf = [&](int ioa) {
        QList<InfoObject> out;
        for (const Asdu &a : s.master.asdus) {
            if (a.cause == 3) {
                for (const InfoObject &io : a.objects) {
                    if (io.ioa == ioa)
                        out.append(io);
                }
            }
        }
        return out;
    };
    // The first answer turns quality 0x80 into 0x00: one spontaneous ASDU,
    // although the value stays 0.
    QVERIFY(waitUntil([&]() { return spontOf(100).size() == 1; }));
    QCOMPARE(spontOf(100).at(0).value, 0.0);
    QCOMPARE(spontOf(100).at(0).quality, 0);

    int mark = s.device.requests.size();
    s.device.registers[{1, 1}] = 77;
    s.device.registers[{1, 2}] = 55; // not spontaneous
    QVERIFY(waitUntil([&]() { return spontOf(100).size() == 2; }));
    QCOMPARE(spontOf(100).at(1).value, 77.0);
    mark = s.device.requests.size();
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 6; }));
    QVERIFY(s.master.interrogate() >= 0); // everything sent before is in
    QCOMPARE(spontOf(100).size(), 2);
    QCOMPARE(spontOf(101).size(), 0);
    int spontAsdus = 0;
    for (const Asdu &a : s.master.asdus) {
        if (a.cause == 3) {
            ++spontAsdus;
            QCOMPARE(a.objects.size(), 1); // each change alone
        }
    }
    QCOMPARE(spontAsdus, 2);
}

void TestIec104Server::commands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("replyType");
    QTest::addColumn<int>("replyCause");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<QByteArray>("write");

    QTest::newRow("single command on, bit 3 of 0x0100")
        << singleCommand(5000, true) << 45 << 7 << false << QByteArray::fromHex("010601000108");
    QTest::newRow("single command off, bit 8 of 0x0100")
        << singleCommand(5000, false) << 45 << 7 << false << QByteArray::fromHex("010601000000");
    QTest::newRow("set point -2") << setpointScaled(6000, -2) << 49 << 7 << false
                                  << QByteArray::fromHex("01060200FFFE");
    QTest::newRow("command to a monitor address") << singleCommand(10, true) << 45 << 47 << true << QByteArray();
    QTest::newRow("cause other than activation") << singleCommand(5000, true, 8) << 45 << 45 << true << QByteArray();
    QTest::newRow("other command type") << commandAsdu(46, 6, 5000, QByteArray(1, char(2))) << 46 << 44 << true
                                        << QByteArray();
    QTest::newRow("group interrogation") << interrogation(21) << 100 << 7 << true << QByteArray();
}

void TestIec104Server::commands()
{
    QFETCH(QByteArray, command);
    QFETCH(int, replyType);
    QFETCH(QByteArray, write);

    QList<tagIec104> tags{
        makeTag(1, 0x0100, TypeIec104_M_ME_NB_1, 10),
        makeTag(1, 0x0100, TypeIec104_C_SC_NA_1, 5000, TypeModbusBool, 3),
        makeTag(1, 0x0200, TypeIec104_C_SE_NB_1, 6000),
    };
    if (QByteArray(QTest::currentDataTag()).contains("off"))
        tags[1].fixPointOrBit = 8;
    Station s(tags);
    s.device.registers[{1, 0x0100}] = 0x0100;
    QVERIFY(s.start());
    // The command tag's register contents come from polling its register.
    QVERIFY(waitUntil([&]() { return s.tagAt(1).registerValue == 0x0100; }));

    const int from = s.master.asdus.size();
    s.master.send(command);
    const auto isReply = [&](const Asdu &a) { return a.type == replyType; };
    QVERIFY(waitUntil([&]() { return s.master.find(isReply, from) >= 0; }));
    const Asdu reply = s.master.asdus.at(s.master.find(isReply, from));
    QTEST(reply.cause, "replyCause");
    QTEST(reply.negative, "negative");
    QCOMPARE(reply.ca, 1);

    if (!write.isEmpty()) {
        QVERIFY(waitUntil([&]() { return !s.device.writes.isEmpty(); }));
        QCOMPARE(s.device.writes.first().toHex(' '), appendModbusCrc(write).toHex(' '));
    }
    // Let a few polls pass, then fence with an interrogation: a second reply
    // to the command would have come before its confirmation.
    const int mark = s.device.requests.size();
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(mark) >= 3; }));
    const int fence = s.master.interrogate();
    QVERIFY(fence > from);
    int replies = 0;
    for (int i = from; i < fence; ++i)
        replies += s.master.asdus.at(i).type == replyType ? 1 : 0;
    QCOMPARE(replies, 1);
    if (write.isEmpty())
        QCOMPARE(s.device.writes.size(), 0);
    else
        QCOMPARE(s.device.writes.size(), 1);
    if (replyType == 100) {
        // Group interrogation: no data and no termination before the fence's
        // own confirmation.
        const int first =
            s.master.find([](const Asdu &a) { return a.cause == 10 || a.cause == 20 || a.cause == 21; }, from);
        QVERIFY(first > fence);
    }
}

void TestIec104Server::interrogationSplitsByTypeAndSize()
{
    // 40 single points, 3 scaled and 40 floats, mixed; scaled first.
    QList<tagIec104> tags;
    int ioa = 1;
    tags.append(makeTag(1, 0, TypeIec104_M_ME_NB_1, ioa++));
    for (int i = 0; i < 40; ++i) {
        tags.append(makeTag(1, 100 + i, TypeIec104_M_SP_NA_1, ioa++));
        tags.append(makeTag(2, i, TypeIec104_M_ME_NC_1, ioa++));
        if (i == 10 || i == 30)
            tags.append(makeTag(1, i, TypeIec104_M_ME_NB_1, ioa++));
    }
    QCOMPARE(tags.size(), 83);
    Station s(tags);
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());
    const int con = s.master.interrogate();
    QVERIFY(con >= 0);
    const QList<Asdu> replies = interrogationReplies(s.master, con);

    QList<int> typeOrder;
    QMap<int, QList<int>> ioasOfType;
    QSet<int> seen;
    for (const Asdu &a : replies) {
        QVERIFY(a.objects.size() >= 1 && a.objects.size() <= 32);
        if (typeOrder.isEmpty() || typeOrder.last() != a.type) {
            QVERIFY2(!typeOrder.contains(a.type), "a type's ASDUs are not contiguous");
            typeOrder.append(a.type);
        }
        for (const InfoObject &io : a.objects) {
            QVERIFY(!seen.contains(io.ioa));
            seen.insert(io.ioa);
            ioasOfType[a.type].append(io.ioa);
        }
    }
    QCOMPARE(typeOrder, (QList<int>{11, 1, 13}));
    QCOMPARE(seen.size(), 83);
    QCOMPARE(ioasOfType.value(1).size(), 40);
    QCOMPARE(ioasOfType.value(11).size(), 3);
    QCOMPARE(ioasOfType.value(13).size(), 40);
    for (const QList<int> &ioas : ioasOfType) // list order within a type
        QVERIFY(std::is_sorted(ioas.begin(), ioas.end()));
    int floatAsdus = 0;
    for (const Asdu &a : replies)
        floatAsdus += a.type == 13 ? 1 : 0;
    QVERIFY(floatAsdus >= 2);
}

void TestIec104Server::interrogationOfThreeThousandTags()
{
    QList<tagIec104> tags;
    for (int i = 0; i < 3000; ++i)
        tags.append(makeTag(1 + i / 1000, i % 1000, i % 3, 1 + i));
    Station s(tags);
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start());
    const int con = s.master.interrogate(60000);
    QVERIFY(con >= 0);
    QSet<int> seen;
    int objects = 0;
    for (const Asdu &a : interrogationReplies(s.master, con)) {
        QVERIFY(a.objects.size() <= 32);
        objects += a.objects.size();
        for (const InfoObject &io : a.objects)
            seen.insert(io.ioa);
    }
    QCOMPARE(objects, 3000);
    QCOMPARE(seen.size(), 3000);
}

void TestIec104Server::badAnswersInvalidateBlock_data()
{
    QTest::addColumn<DeviceSim::Fault>("fault");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("byte count 2N+2") << DeviceSim::ByteCountPlus2 << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("short frame, count matches") << DeviceSim::ShortFrame << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("other device address") << DeviceSim::OtherDevice << ModbusPoll::AnswerTimeoutMs;
    QTest::newRow("no answer, timeout shortened") << DeviceSim::Silent << 200;
}

void TestIec104Server::badAnswersInvalidateBlock()
{
    QFETCH(DeviceSim::Fault, fault);
    QFETCH(int, timeoutMs);
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(1, 1, TypeIec104_M_ME_NB_1, 2)}, timeoutMs);
    s.device.registers[{1, 0}] = 5;
    s.device.registers[{1, 1}] = 6;
    QVERIFY(s.start(false));
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(0).rawValue, 5);

    s.device.fault = fault;
    QVERIFY(waitUntil([&]() { return s.tagAt(0).quality == 0x80; }));
    QCOMPARE(s.tagAt(0).rawValue, 0);
    QCOMPARE(s.tagAt(1).rawValue, 0);
    QCOMPARE(s.tagAt(1).quality, quint8(0x80));
    // Polling goes on and recovers once the device answers properly.
    s.device.release();
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    QCOMPARE(s.tagAt(1).rawValue, 6);
}

void TestIec104Server::lateAnswerOfOtherDeviceIsNotTaken()
{
    // Device 2's answer arrives while device 1's block is current: it must not
    // land in device 1's tags.
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(2, 0, TypeIec104_M_ME_NB_1, 2)});
    s.device.fault = DeviceSim::Silent;
    QVERIFY(s.start(false));
    QVERIFY(waitUntil([&]() { return s.device.requests.size() == 1; }));
    QCOMPARE(quint8(s.device.requests.first().at(0)), quint8(1));
    s.server.addReceivedData(appendModbusCrc(QByteArray::fromHex("0203021234")));
    QVERIFY(waitUntil([&]() { return s.device.requests.size() == 2; }));
    QCOMPARE(s.tagAt(0).rawValue, 0);
    QCOMPARE(s.tagAt(0).quality, quint8(0x80));
    QCOMPARE(s.tagAt(1).rawValue, 0);
}

void TestIec104Server::writeWithExceptionWaitsForTimeout()
{
    const int timeoutMs = 300;
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1), makeTag(1, 0x10, TypeIec104_C_SE_NB_1, 700)}, timeoutMs);
    QVERIFY(s.start());
    QVERIFY(waitUntil([&]() { return s.allGood(); }));
    s.device.fault = DeviceSim::ExceptionToWrites;
    s.master.send(setpointScaled(700, 5));
    QVERIFY(waitUntil([&]() { return s.device.writes.size() == 1; }));
    const int writeIndex = s.device.requests.size() - 1;
    QCOMPARE(quint8(s.device.requests.at(writeIndex).at(1)), quint8(6));
    // Nothing else goes out until the write is given up, then polling resumes
    // without repeating the write.
    QVERIFY(waitUntil([&]() { return s.device.readsAfter(writeIndex) >= 3; }));
    const qint64 gap = s.device.requestTimes.at(writeIndex + 1) - s.device.requestTimes.at(writeIndex);
    QVERIFY2(gap >= timeoutMs / 2, qPrintable(QString::number(gap))); // not at once
    QCOMPARE(s.device.writes.size(), 1);
    QVERIFY(s.allGood());
}

void TestIec104Server::noMonitorTagsStartsNothing()
{
    QList<tagIec104> tags{makeTag(1, 0, TypeIec104_C_SC_NA_1, 1), makeTag(1, 1, TypeIec104_C_SE_NB_1, 2),
                          makeTag(1, 2, TypeIec104_M_ME_NB_1, 3)};
    tags[2].use = false;
    Station s(tags);
    QSignalSpy sent(&s.server, &iec_60870_5_104::signal_sendData);
    s.server.startServer();
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QCOMPARE(s.started.count() + s.stopped.count() + s.errorStart.count(), 0);
    QCOMPARE(sent.count(), 0);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, s.port);
    QVERIFY(!probe.waitForConnected(1000));
}

void TestIec104Server::portInUseReportsErrorStart()
{
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    QSignalSpy sent(&s.server, &iec_60870_5_104::signal_sendData);
    QVERIFY(s.server.setSettingsIec104(QStringLiteral("127.0.0.1"), occupier.serverPort(),
                                       {makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)}));
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.errorStart.count() == 1; }));
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QCOMPARE(s.started.count(), 0);
    QCOMPARE(s.stopped.count(), 0);
    QCOMPARE(sent.count(), 0);
}

void TestIec104Server::stopAndRestart()
{
    Station s({makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)});
    QVERIFY(s.start());
    QVERIFY(s.server.isRun());

    // While running, a handover with atOnce false is recorded, not granted.
    s.server.setUserAllowed(QStringLiteral("op"), false);
    QCOMPARE(s.server.getUserAllowed(), QString());
    QCOMPARE(s.server.getUserRequest(), QStringLiteral("op"));
    s.server.setUserAllowed(QStringLiteral("op"), true);
    QCOMPARE(s.server.getUserAllowed(), QStringLiteral("op"));
    s.server.setUserAllowed(QString(), true);

    s.server.requestStop();
    QVERIFY(waitUntil([&]() { return s.stopped.count() == 1; }));
    QVERIFY(s.server.wait(10000));
    QVERIFY(!s.server.isRun());
    QVERIFY(waitUntil([&]() { return !s.master.isConnected(); }));

    QVERIFY(s.server.setSettingsIec104(QStringLiteral("127.0.0.1"), s.port, {makeTag(1, 0, TypeIec104_M_ME_NB_1, 1)}));
    TestMaster again;
    s.server.startServer();
    QVERIFY(waitUntil([&]() { return s.started.count() == 2; }));
    QVERIFY(again.connectTo(s.port));
    QVERIFY(again.interrogate() >= 0);
    QCOMPARE(s.errorStart.count(), 0);
}

void TestIec104Server::userHandover()
{
    iec_60870_5_104 server; // not running
    server.setUserAllowed(QStringLiteral("a"), false);
    QCOMPARE(server.getUserAllowed(), QStringLiteral("a"));
    server.setUserAllowed(QStringLiteral("b"), true); // a second user does not take over
    QCOMPARE(server.getUserAllowed(), QStringLiteral("a"));
    QCOMPARE(server.getUserRequest(), QStringLiteral("a"));
    server.setUserAllowed(QString(), true);
    QCOMPARE(server.getUserAllowed(), QString());
    QCOMPARE(server.getUserRequest(), QString());
    server.setUserAllowed(QStringLiteral("b"), true);
    QCOMPARE(server.getUserAllowed(), QStringLiteral("b"));
}

QTEST_GUILESS_MAIN(TestIec104Server)
#include "tst_iec104server.moc"
