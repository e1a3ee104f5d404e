// The Modbus RTU side of the gateway as pure functions: request frames, the
// poll list, answer checking and the conversion of registers into tag values.
#include "modbuspoll.h"

#include "bytes.h"

#include <QtTest>

using namespace ModbusPoll;

namespace {
tagIec104 monitorTag(int device, int reg, int typeIec = TypeIec104_M_ME_NB_1, bool use = true)
{
    tagIec104 t;
    t.addrDevModbusRTU = device;
    t.addrModbusRTU = reg;
    t.typeIec104 = typeIec;
    t.use = use;
    return t;
}

// "dev first count" triples for readable tables.
QList<QByteArray> requests(const QList<QList<int>> &blocks)
{
    QList<QByteArray> out;
    for (const QList<int> &b : blocks)
        out.append(readRequest(quint8(b.at(0)), quint16(b.at(1)), quint16(b.at(2))));
    return out;
}

QByteArray readAnswer(quint8 device, const QList<quint16> &registers)
{
    QByteArray a;
    a.append(char(device));
    a.append(char(3));
    a.append(char(2 * registers.size()));
    for (quint16 r : registers) {
        a.append(char(r >> 8));
        a.append(char(r & 0xFF));
    }
    return appendModbusCrc(a);
}
} // namespace

class TestModbusPoll : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void pollList_data();
    void pollList();
    void readAnswerCheck_data();
    void readAnswerCheck();
    void writeAnswerCheck_data();
    void writeAnswerCheck();
    void substituteAnswer();
    void updateTag_data();
    void updateTag();
    void unusedTagOnlyBlocked();
    void hugeDecimalCountEnds();
    void singleCommand_data();
    void singleCommand();
};

void TestModbusPoll::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // Published examples of CRC-16/MODBUS framed requests.
    QTest::newRow("read 10 from 0") << readRequest(1, 0, 10) << QByteArray::fromHex("01030000000AC5CD");
    QTest::newRow("write 3 to 1") << writeRequest(1, 1, 3) << QByteArray::fromHex("010600010003980B");
    QTest::newRow("read device 200") << readRequest(200, 0x1234, 33)
                                     << appendModbusCrc(QByteArray::fromHex("C80312340021"));
    QTest::newRow("crc bytes") << crc16Modbus("123456789") << QByteArray::fromHex("374B");
}

void TestModbusPoll::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestModbusPoll::pollList_data()
{
    QTest::addColumn<QList<tagIec104>>("tags");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("three requests") << QList<tagIec104>{monitorTag(2, 0x10), monitorTag(1, 0x20), monitorTag(1, 0x11),
                                                        monitorTag(1, 0x10), monitorTag(1, 0x12)}
                                    << requests({{1, 0x10, 3}, {1, 0x20, 1}, {2, 0x10, 1}});
    QList<tagIec104> forty;
    for (int r = 40; r >= 0; --r)
        forty.append(monitorTag(1, r));
    QTest::newRow("33 + 8") << forty << requests({{1, 0, 33}, {1, 33, 8}});

    tagIec104 boolTag = monitorTag(1, 5, TypeIec104_M_SP_NA_1);
    boolTag.fixPointOrBit = 3;
    QTest::newRow("two tags one register") << QList<tagIec104>{monitorTag(1, 5), boolTag} << requests({{1, 5, 1}});

    QTest::newRow("commands and unused add nothing")
        << QList<tagIec104>{monitorTag(1, 1, TypeIec104_C_SC_NA_1), monitorTag(1, 2, TypeIec104_C_SE_NB_1),
                            monitorTag(1, 3, 7), monitorTag(1, 4, -1), monitorTag(1, 5, 0, false)}
        << QList<QByteArray>{};
    QTest::newRow("float type polled, register low 16 bits")
        << QList<tagIec104>{monitorTag(1, 0x10005, TypeIec104_M_ME_NC_1), monitorTag(1, 6)} << requests({{1, 5, 2}});
    QTest::newRow("device 200 after device 3")
        << QList<tagIec104>{monitorTag(200, 0), monitorTag(3, 0)} << requests({{3, 0, 1}, {200, 0, 1}});
    QTest::newRow("top of register space")
        << QList<tagIec104>{monitorTag(1, 0xFFFF), monitorTag(1, 0)} << requests({{1, 0, 1}, {1, 0xFFFF, 1}});
}

void TestModbusPoll::pollList()
{
    QFETCH(QList<tagIec104>, tags);
    QFETCH(QList<QByteArray>, expected);
    QCOMPARE(buildPollList(tags), expected);
}

void TestModbusPoll::readAnswerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("valid");
    const QByteArray req2 = readRequest(1, 0x10, 2);
    const QByteArray good = readAnswer(1, {0x1234, 0xFFFF});
    QTest::newRow("good") << good << req2 << true;
    QTest::newRow("device 200") << readAnswer(200, {7}) << readRequest(200, 0, 1) << true;
    QByteArray badCrc = good;
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    QTest::newRow("bad crc") << badCrc << req2 << false;
    QTest::newRow("byte count 2N+2") << appendModbusCrc(QByteArray::fromHex("010306123400010002")) << req2 << false;
    QTest::newRow("byte count 2N-2") << readAnswer(1, {0x1234}) << req2 << false;
    // Count says 4 bytes but only two follow: must not be read past its end.
    QTest::newRow("short with matching count") << appendModbusCrc(QByteArray::fromHex("01030412")) << req2 << false;
    QTest::newRow("other device") << readAnswer(2, {0x1234, 0xFFFF}) << req2 << false;
    QTest::newRow("exception") << appendModbusCrc(QByteArray::fromHex("018302")) << req2 << false;
    QTest::newRow("write echo") << writeRequest(1, 0x10, 2) << req2 << false;
    QTest::newRow("too short") << QByteArray::fromHex("0103") << req2 << false;
    // Longer than its count says, with a CRC over the whole: the CRC that
    // belongs after the data is not checked, so it is not this answer.
    QTest::newRow("trailing bytes") << appendModbusCrc(QByteArray::fromHex("01030412340001AA")) << req2 << false;
    QTest::newRow("two answers glued") << good + good << req2 << false;
    QTest::newRow("empty") << QByteArray() << req2 << false;
}

void TestModbusPoll::readAnswerCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, request);
    QTEST(isValidReadAnswer(answer, request), "valid");
}

void TestModbusPoll::writeAnswerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure");
    const QByteArray request = writeRequest(1, 0x10, 0x1234);
    QByteArray badCrc = request;
    badCrc[7] = char(badCrc.at(7) ^ 1);
    QTest::newRow("echo") << request << QString();
    QTest::newRow("exception 2") << appendModbusCrc(QByteArray::fromHex("018602")) << "exception answer, code 0x02";
    QTest::newRow("exception 0x0B") << appendModbusCrc(QByteArray::fromHex("01860B")) << "exception answer, code 0x0B";
    QTest::newRow("other value") << writeRequest(1, 0x10, 0x1235) << "wrong echo";
    QTest::newRow("other register") << writeRequest(1, 0x11, 0x1234) << "wrong echo";
    QTest::newRow("other device") << writeRequest(2, 0x10, 0x1234) << "wrong echo";
    QTest::newRow("read answer") << readAnswer(1, {0x1234}) << "wrong echo";
    QTest::newRow("bad crc") << badCrc << "bad answer";
    QTest::newRow("cut short") << request.left(6) << "bad answer";
    QTest::newRow("empty") << QByteArray() << "bad answer";
}

void TestModbusPoll::writeAnswerCheck()
{
    QFETCH(QByteArray, answer);
    QTEST(writeAnswerFailure(writeRequest(1, 0x10, 0x1234), answer), "failure");
}

void TestModbusPoll::substituteAnswer()
{
    QCOMPARE(substituteReadAnswer(readRequest(200, 5, 3)).toHex(), QByteArray("c80306000000000000") + "0000");
}

void TestModbusPoll::updateTag_data()
{
    QTest::addColumn<int>("typeModbus");
    QTest::addColumn<int>("fixPointOrBit");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("rawValue");
    QTest::addColumn<double>("scaled");
    QTest::addColumn<int>("bit");
    QTest::newRow("0xFFFF uint16") << int(TypeModbusUint16) << 0 << 0xFFFF << 65535 << 65535.0 << 1;
    QTest::newRow("0xFFFF int16") << int(TypeModbusInt16) << 0 << 0xFFFF << -1 << -1.0 << 1;
    QTest::newRow("0xFFFF int16 fix 2") << int(TypeModbusInt16) << 2 << 0xFFFF << -1 << -0.01 << 1;
    QTest::newRow("1234 uint16 fix 2") << int(TypeModbusUint16) << 2 << 1234 << 1234 << 12.34 << 0;
    QTest::newRow("bool bit 15") << int(TypeModbusBool) << 15 << 0x8000 << 0x8000 << 0x8000 / 1e15 << 1;
    QTest::newRow("bool bit 3 clear") << int(TypeModbusBool) << 3 << 0x0100 << 0x0100 << 0x0100 / 1e3 << 0;
    QTest::newRow("bit 35 is bit 3") << int(TypeModbusBool) << 35 << 0x0008 << 8 << 8 / 1e35 << 1;
    QTest::newRow("negative fix is bit 31") << int(TypeModbusUint16) << -1 << 0x8000 << 0x8000 << 32768.0 << 0;
}

void TestModbusPoll::updateTag()
{
    QFETCH(int, typeModbus);
    QFETCH(int, fixPointOrBit);
    QFETCH(int, raw);
    QFETCH(double, scaled);
    tagIec104 t;
    t.typeModbusRTU = typeModbus;
    t.fixPointOrBit = fixPointOrBit;
    t.useSpont = true;
    QVERIFY(ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good)); // quality 0x80 -> 0x00
    QTEST(t.rawValue, "rawValue");
    QVERIFY2(qFuzzyCompare(t.scaledValue, scaled), qPrintable(QString::number(t.scaledValue, 'g', 17)));
    QTEST(int(t.bitValue), "bit");
    QCOMPARE(t.registerValue, quint16(raw));
    QCOMPARE(t.quality, quint8(0));
    // The same contents again: nothing changed.
    QVERIFY(!ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good));
    // Another bit of the register counts as a change, also for a bool tag.
    QVERIFY(ModbusPoll::updateTag(t, quint16(raw ^ 0x0040), TagQuality::Good));
    // A failed poll: value 0, invalid.
    QVERIFY(ModbusPoll::updateTag(t, 0, TagQuality::Invalid));
    QCOMPARE(t.rawValue, 0);
    QCOMPARE(t.quality, quint8(0x80));
    // Without spontaneous sending a change is not queued.
    t.useSpont = false;
    QVERIFY(!ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good));
    QCOMPARE(t.registerValue, quint16(raw));
}

void TestModbusPoll::unusedTagOnlyBlocked()
{
    tagIec104 t;
    t.use = false;
    t.useSpont = true;
    t.quality = 0x80;
    QVERIFY(!ModbusPoll::updateTag(t, 0x1234, TagQuality::Good));
    QCOMPARE(t.quality, quint8(0x10));
    QCOMPARE(t.rawValue, 0);
    QCOMPARE(t.registerValue, quint16(0));
}

void TestModbusPoll::hugeDecimalCountEnds()
{
    tagIec104 t;
    t.typeModbusRTU = TypeModbusUint16;
    t.fixPointOrBit = std::numeric_limits<qint32>::max();
    ModbusPoll::updateTag(t, 0xFFFF, TagQuality::Good);
    QCOMPARE(t.scaledValue, 0.0);
    QCOMPARE(t.rawValue, 65535);
}

void TestModbusPoll::singleCommand_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("expected");
    QTest::newRow("set bit 3") << 0x0100 << 3 << true << 0x0108;
    QTest::newRow("clear bit 8") << 0x0108 << 8 << false << 0x0008;
    QTest::newRow("set already set") << 0x8000 << 15 << true << 0x8000;
    QTest::newRow("bit 16 does not exist") << 0x1234 << 16 << true << 0x1234;
    QTest::newRow("bit 35 is bit 3") << 0 << 35 << true << 0x0008;
    QTest::newRow("negative bit -1 is bit 31") << 0x00FF << -1 << true << 0x00FF;
}

void TestModbusPoll::singleCommand()
{
    QFETCH(int, reg);
    QFETCH(int, bit);
    QFETCH(bool, on);
    QTEST(int(applySingleCommand(quint16(reg), bit, on)), "expected");
}

QTEST_GUILESS_MAIN(TestModbusPoll)
#include "tst_modbuspoll.moc"
