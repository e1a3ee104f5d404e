// The Modbus RTU side of the gateway as pure functions: request frames, the
// poll list, answer checking and the conversion of registers into tag values.
#include "modbuspoll.h"

#include "bytes.h"

#include <QtTest>

using namespace ModbusPoll;

namespace {
// Values not set here stay at tagIec104's own defaults. With the default function the poll list is
// expected to read holding registers, function 3. reg stays an int so that a test can pass an
// address wider than 16 bits, such as 0x10005.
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
    // An inner list needs at least three numbers, since at() asserts beyond the end. This overload
    // of readRequest names no function and produces function 3.
    for (const QList<int> &b : blocks)
        out.append(readRequest(quint8(b.at(0)), quint16(b.at(1)), quint16(b.at(2))));
    return out;
}

// Starts from monitorTag, so the tag is in use. Function 0 leaves the choice to the code under
// test: the tables expect it to read by 3 and to write by 6, or by 16 when the value takes two
// registers.
tagIec104 profileTag(int device, int reg, int function, int typeModbus = TypeModbusUint16,
                     int typeIec = TypeIec104_M_ME_NC_1)
{
    tagIec104 t = monitorTag(device, reg, typeIec);
    t.functionModbusRTU = function;
    t.typeModbusRTU = typeModbus;
    return t;
}

// "dev function first count" quadruples.
QList<QByteArray> fnRequests(const QList<QList<int>> &blocks)
{
    QList<QByteArray> out;
    // Here the second number is the function code, so a row written for requests() cannot be moved
    // over unchanged: {1, 5, 2} there is {1, 3, 5, 2} here.
    for (const QList<int> &b : blocks)
        out.append(readRequest(quint8(b.at(0)), quint8(b.at(1)), quint16(b.at(2)), quint16(b.at(3))));
    return out;
}

// Builds what a device would send back for a register read. readAnswer(1, {0x1234, 0xFFFF}) gives
// 01 03 04 12 34 FF FF and the CRC, nine bytes in all.
QByteArray readAnswer(quint8 device, const QList<quint16> &registers, quint8 function = 3)
{
    QByteArray a;
    a.append(char(device));
    a.append(char(function));
    // The byte count is a single byte, so at most 127 registers can be described; a longer list
    // would wrap it.
    a.append(char(2 * registers.size()));
    for (quint16 r : registers) {
        // Modbus sends the high byte of a register first.
        a.append(char(r >> 8));
        a.append(char(r & 0xFF));
    }
    return appendModbusCrc(a);
}
} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus "_data". The tests
// share no members, so they can run alone or in any order; a renamed test needs its data slot
// renamed too.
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
    void profileFrames_data();
    void profileFrames();
    void profilePollList_data();
    void profilePollList();
    void profileReadAnswerCheck_data();
    void profileReadAnswerCheck();
    void multipleWriteAnswerCheck_data();
    void multipleWriteAnswerCheck();
    void profileSubstituteAnswer();
    void profileDecode_data();
    void profileDecode();
    void wideValueChange();
    void commandRequests_data();
    void commandRequests();
};

void TestModbusPoll::frames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // Published examples of CRC-16/MODBUS framed requests.
    QTest::newRow("read 10 from 0") << readRequest(1, 0, 10) << QByteArray::fromHex("01030000000AC5CD");
    QTest::newRow("write 3 to 1") << writeRequest(1, 1, 3) << QByteArray::fromHex("010600010003980B");
    // A device number above 127 shows that the address byte is not treated as signed. 33 registers
    // are 0x0021 in the frame.
    QTest::newRow("read device 200") << readRequest(200, 0x1234, 33)
                                     << appendModbusCrc(QByteArray::fromHex("C80312340021"));
    // The CRC of this text is 0x4B37. It goes out low byte first, hence 37 4B, unlike the
    // registers, which go high byte first.
    QTest::newRow("crc bytes") << crc16Modbus("123456789") << QByteArray::fromHex("374B");
}

void TestModbusPoll::frames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Compared as spaced hex so that a failure prints readable bytes.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestModbusPoll::pollList_data()
{
    QTest::addColumn<QList<tagIec104>>("tags");
    QTest::addColumn<QList<QByteArray>>("expected");

    // The tags are deliberately unsorted. For device 1 the registers 0x10, 0x11 and 0x12 join into
    // one read of three, 0x20 stands apart because of the gap, and device 2 follows.
    QTest::newRow("three requests") << QList<tagIec104>{monitorTag(2, 0x10), monitorTag(1, 0x20), monitorTag(1, 0x11),
                                                        monitorTag(1, 0x10), monitorTag(1, 0x12)}
                                    << requests({{1, 0x10, 3}, {1, 0x20, 1}, {2, 0x10, 1}});
    QList<tagIec104> forty;
    // Counting down from 40 to 0 gives 41 tags in reverse order. One read takes at most 33
    // registers, so they split into 0..32 and 33..40.
    for (int r = 40; r >= 0; --r)
        forty.append(monitorTag(1, r));
    QTest::newRow("33 + 8") << forty << requests({{1, 0, 33}, {1, 33, 8}});

    // A bit tag and a number tag on the same register must not cause two reads or a count of two.
    tagIec104 boolTag = monitorTag(1, 5, TypeIec104_M_SP_NA_1);
    boolTag.fixPointOrBit = 3;
    QTest::newRow("two tags one register") << QList<tagIec104>{monitorTag(1, 5), boolTag} << requests({{1, 5, 1}});

    // Command types and the type numbers 7 and -1 are not polled, and the last tag has use
    // switched off. The result is an empty list, not a request for zero registers.
    QTest::newRow("commands and unused add nothing")
        << QList<tagIec104>{monitorTag(1, 1, TypeIec104_C_SC_NA_1), monitorTag(1, 2, TypeIec104_C_SE_NB_1),
                            monitorTag(1, 3, 7), monitorTag(1, 4, -1), monitorTag(1, 5, 0, false)}
        << QList<QByteArray>{};
    // 0x10005 is cut to 0x0005 before blocks are formed, so it becomes the neighbour of register 6
    // and both fit one read of two.
    QTest::newRow("float type polled, register low 16 bits")
        << QList<tagIec104>{monitorTag(1, 0x10005, TypeIec104_M_ME_NC_1), monitorTag(1, 6)} << requests({{1, 5, 2}});
    // Devices are ordered as unsigned numbers. As a signed byte 200 would be -56 and come before
    // 3.
    QTest::newRow("device 200 after device 3")
        << QList<tagIec104>{monitorTag(200, 0), monitorTag(3, 0)} << requests({{3, 0, 1}, {200, 0, 1}});
    // 0xFFFF and 0 are not neighbours: a block must not wrap around the end of the address space.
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
    // Most rows are judged against this request for two registers, whose answer must carry exactly
    // four data bytes.
    const QByteArray req2 = readRequest(1, 0x10, 2);
    const QByteArray good = readAnswer(1, {0x1234, 0xFFFF});
    QTest::newRow("good") << good << req2 << true;
    QTest::newRow("device 200") << readAnswer(200, {7}) << readRequest(200, 0, 1) << true;
    QByteArray badCrc = good;
    // Flipping one bit of the last byte leaves device, function, count and data right, so the CRC
    // alone can cause the rejection.
    badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 1);
    QTest::newRow("bad crc") << badCrc << req2 << false;
    // This frame agrees with itself, six bytes announced and six present with a good CRC, but the
    // request asked for four. The count has to be checked against the request too.
    QTest::newRow("byte count 2N+2") << appendModbusCrc(QByteArray::fromHex("010306123400010002")) << req2 << false;
    QTest::newRow("byte count 2N-2") << readAnswer(1, {0x1234}) << req2 << false;
    // Count says 4 bytes but only two follow: must not be read past its end.
    QTest::newRow("short with matching count") << appendModbusCrc(QByteArray::fromHex("01030412")) << req2 << false;
    QTest::newRow("other device") << readAnswer(2, {0x1234, 0xFFFF}) << req2 << false;
    // An exception answer has the function code with its top bit set, 0x83 for a read by 3. It is
    // intact but holds no register values.
    QTest::newRow("exception") << appendModbusCrc(QByteArray::fromHex("018302")) << req2 << false;
    // A write echo with a good CRC from the right device is still no answer to a read, because its
    // function code is 6.
    QTest::newRow("write echo") << writeRequest(1, 0x10, 2) << req2 << false;
    QTest::newRow("too short") << QByteArray::fromHex("0103") << req2 << false;
    // Longer than its count says, with a CRC over the whole: the CRC that
    // belongs after the data is not checked, so it is not this answer.
    QTest::newRow("trailing bytes") << appendModbusCrc(QByteArray::fromHex("01030412340001AA")) << req2 << false;
    // Both halves are valid on their own, but 18 bytes are not the nine this request allows. The
    // first half must not be picked out and accepted.
    QTest::newRow("two answers glued") << good + good << req2 << false;
    QTest::newRow("empty") << QByteArray() << req2 << false;
}

void TestModbusPoll::readAnswerCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, request);
    // QTEST fetches the "valid" column itself, so it has no QFETCH above.
    QTEST(isValidReadAnswer(answer, request), "valid");
}

void TestModbusPoll::writeAnswerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure");
    // Must stay the same as the request built in writeAnswerCheck(), because the rows are judged
    // against that one.
    const QByteArray request = writeRequest(1, 0x10, 0x1234);
    QByteArray badCrc = request;
    // A single-register write is eight bytes long: device, function, two for the register, two for
    // the value, two for the CRC. Index 7 is therefore the last CRC byte.
    badCrc[7] = char(badCrc.at(7) ^ 1);
    // An empty text means that the write was confirmed; the other rows expect the failure text.
    QTest::newRow("echo") << request << QString();
    // The function byte is 0x86, that is 6 with the top bit set, and the byte after it is the code
    // shown in the text.
    QTest::newRow("exception 2") << appendModbusCrc(QByteArray::fromHex("018602")) << "exception answer, code 0x02";
    QTest::newRow("exception 0x0B") << appendModbusCrc(QByteArray::fromHex("01860B")) << "exception answer, code 0x0B";
    QTest::newRow("other value") << writeRequest(1, 0x10, 0x1235) << "wrong echo";
    QTest::newRow("other register") << writeRequest(1, 0x11, 0x1234) << "wrong echo";
    QTest::newRow("other device") << writeRequest(2, 0x10, 0x1234) << "wrong echo";
    // The frame is intact, so it counts as a wrong echo. "bad answer" is kept for frames that fail
    // the length or CRC check.
    QTest::newRow("read answer") << readAnswer(1, {0x1234}) << "wrong echo";
    // Device, register and value all match here, so the CRC has to be judged before the echo is
    // compared.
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
    // Three registers give the byte count 6 and six zero bytes. The last two zeros fill the place
    // of the CRC and are not a computed one; device 200 shows as c8.
    QCOMPARE(substituteReadAnswer(readRequest(200, 5, 3)).toHex(), QByteArray("c80306000000000000") + "0000");
}

void TestModbusPoll::updateTag_data()
{
    QTest::addColumn<int>("typeModbus");
    // One field with two meanings: the number of decimal places for scaledValue and the bit number
    // for bitValue. The rows expect both results whatever the type is.
    QTest::addColumn<int>("fixPointOrBit");
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("rawValue");
    QTest::addColumn<double>("scaled");
    QTest::addColumn<int>("bit");
    // With fixPointOrBit 0 nothing is divided and bit 0 is picked, which is set in 0xFFFF.
    QTest::newRow("0xFFFF uint16") << int(TypeModbusUint16) << 0 << 0xFFFF << 65535 << 65535.0 << 1;
    QTest::newRow("0xFFFF int16") << int(TypeModbusInt16) << 0 << 0xFFFF << -1 << -1.0 << 1;
    QTest::newRow("0xFFFF int16 fix 2") << int(TypeModbusInt16) << 2 << 0xFFFF << -1 << -0.01 << 1;
    // 1234 with two places is 12.34. Its pattern is 0x04D2, where bit 2 is clear, hence the 0 at
    // the end.
    QTest::newRow("1234 uint16 fix 2") << int(TypeModbusUint16) << 2 << 1234 << 1234 << 12.34 << 0;
    // The decimal places apply to a bool tag as well, so bit number 15 also divides by 1e15.
    QTest::newRow("bool bit 15") << int(TypeModbusBool) << 15 << 0x8000 << 0x8000 << 0x8000 / 1e15 << 1;
    QTest::newRow("bool bit 3 clear") << int(TypeModbusBool) << 3 << 0x0100 << 0x0100 << 0x0100 / 1e3 << 0;
    // The bit number is taken modulo 32, 35 giving 3, while the scaling still uses all 35 places.
    QTest::newRow("bit 35 is bit 3") << int(TypeModbusBool) << 35 << 0x0008 << 8 << 8 / 1e35 << 1;
    // A negative number of places divides nothing. As a bit number -1 becomes 31, which a 16-bit
    // register does not have, so the bit reads 0.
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
    // updateTag() returns true only for a change that is to be sent spontaneously, so without this
    // the checks for true below would fail.
    t.useSpont = true;
    QVERIFY(ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good)); // quality 0x80 -> 0x00
    QTEST(t.rawValue, "rawValue");
    // Division by powers of ten is not exact in binary, hence the fuzzy comparison. 17 digits
    // print a double without loss if it fails.
    QVERIFY2(qFuzzyCompare(t.scaledValue, scaled), qPrintable(QString::number(t.scaledValue, 'g', 17)));
    QTEST(int(t.bitValue), "bit");
    // The whole register is kept, not just the selected bit. The later step with raw ^ 0x0040
    // flips bit 6, which no row selects, and still expects a change.
    QCOMPARE(t.registerValue, quint16(raw));
    QCOMPARE(t.quality, quint8(0));
    // The same contents again: nothing changed.
    QVERIFY(!ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good));
    // Another bit of the register counts as a change, also for a bool tag.
    QVERIFY(ModbusPoll::updateTag(t, quint16(raw ^ 0x0040), TagQuality::Good));
    // A failed poll: value 0, invalid.
    QVERIFY(ModbusPoll::updateTag(t, 0, TagQuality::Invalid));
    // The failed poll replaces the last good value with 0; the quality is what tells this apart
    // from a measured zero.
    QCOMPARE(t.rawValue, 0);
    QCOMPARE(t.quality, quint8(0x80));
    // Without spontaneous sending a change is not queued.
    t.useSpont = false;
    QVERIFY(!ModbusPoll::updateTag(t, quint16(raw), TagQuality::Good));
    // Only the report is suppressed: the new contents are stored all the same.
    QCOMPARE(t.registerValue, quint16(raw));
}

void TestModbusPoll::unusedTagOnlyBlocked()
{
    tagIec104 t;
    t.use = false;
    t.useSpont = true;
    // Begins as invalid so that the change to 0x10 below is visible, and shows that the old
    // quality is replaced, not combined with the new one.
    t.quality = 0x80;
    QVERIFY(!ModbusPoll::updateTag(t, 0x1234, TagQuality::Good));
    // The quality becomes "blocked" although the caller passed Good, and the value offered,
    // 0x1234, is dropped. The call also returned false in spite of useSpont, so nothing is queued
    // for an unused tag.
    QCOMPARE(t.quality, quint8(0x10));
    QCOMPARE(t.rawValue, 0);
    QCOMPARE(t.registerValue, quint16(0));
}

void TestModbusPoll::hugeDecimalCountEnds()
{
    tagIec104 t;
    t.typeModbusRTU = TypeModbusUint16;
    // The largest count a tag can hold. Dividing once per decimal place would take more than two
    // billion rounds, so the call has to stop early.
    t.fixPointOrBit = std::numeric_limits<qint32>::max();
    ModbusPoll::updateTag(t, 0xFFFF, TagQuality::Good);
    // So large a power of ten is beyond the range of a double, and the scaled value ends as 0. The
    // raw value does not depend on the places and stays 65535.
    QCOMPARE(t.scaledValue, 0.0);
    QCOMPARE(t.rawValue, 65535);
}

void TestModbusPoll::singleCommand_data()
{
    QTest::addColumn<int>("reg");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("expected");
    // The result is the complete register to write back: 0x0100 with bit 3 added is 0x0108, so bit
    // 8 survives.
    QTest::newRow("set bit 3") << 0x0100 << 3 << true << 0x0108;
    QTest::newRow("clear bit 8") << 0x0108 << 8 << false << 0x0008;
    QTest::newRow("set already set") << 0x8000 << 15 << true << 0x8000;
    // Bit 16 lies above the register, so the command leaves the contents as they are instead of
    // wrapping round to bit 0.
    QTest::newRow("bit 16 does not exist") << 0x1234 << 16 << true << 0x1234;
    QTest::newRow("bit 35 is bit 3") << 0 << 35 << true << 0x0008;
    // Modulo 32 this is bit 31, again outside the register. The same rule makes 35 a valid bit 3
    // in the row above.
    QTest::newRow("negative bit -1 is bit 31") << 0x00FF << -1 << true << 0x00FF;
}

void TestModbusPoll::singleCommand()
{
    QFETCH(int, reg);
    QFETCH(int, bit);
    QFETCH(bool, on);
    QTEST(int(applySingleCommand(quint16(reg), bit, on)), "expected");
}

void TestModbusPoll::profileFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");
    // The request examples of the Modbus application protocol, with their
    // CRC computed independently (appendModbusCrc, checked against published
    // values in the byte helpers' test).
    QTest::newRow("read coils 20..38") << readRequest(0x11, 1, 0x13, 0x13)
                                       << appendModbusCrc(QByteArray::fromHex("110100130013"));
    // The protocol numbers inputs from 1 but frames count from 0: input 197 is sent as 196 = 0xC4,
    // and 197..218 are 22 inputs = 0x16.
    QTest::newRow("read discrete inputs 197..218")
        << readRequest(0x11, 2, 0xC4, 0x16) << appendModbusCrc(QByteArray::fromHex("110200C40016"));
    QTest::newRow("read input register 9")
        << readRequest(0x11, 4, 0x08, 1) << appendModbusCrc(QByteArray::fromHex("110400080001"));
    // A coil is written as FF00 for on and 0000 for off. Coil 173 is sent as 0xAC = 172.
    QTest::newRow("write coil 173 on") << writeCoilRequest(0x11, 0xAC, true)
                                       << appendModbusCrc(QByteArray::fromHex("110500ACFF00"));
    QTest::newRow("write coil 173 off") << writeCoilRequest(0x11, 0xAC, false)
                                        << appendModbusCrc(QByteArray::fromHex("110500AC0000"));
    // Function 16 carries the first register, the register count 0002, a byte count 04 and then
    // the data, high bytes first.
    QTest::newRow("write registers 2..3") << writeMultipleRequest(0x11, 1, {0x000A, 0x0102})
                                          << appendModbusCrc(QByteArray::fromHex("11100001000204000A0102"));
}

void TestModbusPoll::profileFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    // Each kind of request must also have a known answer size; zero or less would mean that the
    // function is not recognised.
    QCOMPARE(modbusAnswerSize(frame) > 0, true);
}

void TestModbusPoll::profilePollList_data()
{
    QTest::addColumn<QList<tagIec104>>("tags");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Tags with function 0 and function 3 land in the same block, here registers 5 and 6. The same
    // address under function 4 gets a read of its own.
    QTest::newRow("per device and function, functions ascending")
        << QList<tagIec104>{profileTag(1, 5, 4), profileTag(1, 5, 0), profileTag(1, 6, 3), profileTag(1, 0, 1),
                            profileTag(1, 1, 1), profileTag(1, 1, 2), profileTag(2, 0, 4)}
        << fnRequests({{1, 1, 0, 2}, {1, 2, 1, 1}, {1, 3, 5, 2}, {1, 4, 5, 1}, {2, 4, 0, 1}});
    QTest::newRow("a function number outside 1..4 reads holding registers")
        << QList<tagIec104>{profileTag(1, 5, 6), profileTag(1, 6, 16), profileTag(1, 7, -3), profileTag(1, 8, 259)}
        << fnRequests({{1, 3, 5, 4}});

    // A 32-bit value at 31 ends the block at 32; one at 32 would need 33
    // registers past the block's first + 32, so it starts the next block.
    QList<tagIec104> wide;
    for (int r = 0; r < 32; ++r)
        wide.append(monitorTag(1, r));
    // The value takes registers 32 and 33. Joined to 0..31 that would make 34 registers, one over
    // the limit, and splitting it would leave neither read with a whole value.
    wide.append(profileTag(1, 32, 0, TypeModbusFloat32));
    QTest::newRow("a 32-bit value is not cut") << wide << requests({{1, 0, 32}, {1, 32, 2}});
    // Registers 0..30 remain. The value added next takes 31 and 32, which fills the block to
    // exactly 33.
    QList<tagIec104> fits = wide.mid(0, 31);
    fits.append(profileTag(1, 31, 0, TypeModbusInt32));
    QTest::newRow("a 32-bit value that fits ends the block") << fits << requests({{1, 0, 33}});
    // The pair 10..11 overlaps register 11 and touches 12, so the union 10..12 is read once.
    // Adding up the sizes would wrongly give four.
    QTest::newRow("overlapping values share the block")
        << QList<tagIec104>{profileTag(1, 10, 0, TypeModbusUint32), monitorTag(1, 11), monitorTag(1, 12)}
        << requests({{1, 10, 3}});
    // For coils and inputs the width of the Modbus type does not count. Otherwise the first tag
    // would also cover 11 and the second would not extend the block.
    QTest::newRow("a 32-bit value on a coil is one bit")
        << QList<tagIec104>{profileTag(1, 10, 1, TypeModbusUint32), profileTag(1, 11, 1)}
        << fnRequests({{1, 1, 10, 2}});
    // A pair beginning at 0xFFFF would need an address beyond the last one, so the tag is left out
    // of the list. 0xFFFE still has room for both halves.
    QTest::newRow("no 32-bit value at the last register")
        << QList<tagIec104>{profileTag(1, 0xFFFF, 0, TypeModbusInt32), profileTag(1, 0xFFFE, 4, TypeModbusInt32)}
        << fnRequests({{1, 4, 0xFFFE, 2}});

    QList<tagIec104> coils;
    // 2101 coils in reverse order. Coils have their own limit of 2000 per read, which leaves 101
    // for the second one.
    for (int c = 2100; c >= 0; --c)
        coils.append(profileTag(3, c, 1, TypeModbusBool, TypeIec104_M_SP_NA_1));
    QTest::newRow("2000 coils per read") << coils << fnRequests({{3, 1, 0, 2000}, {3, 1, 2000, 101}});
    // Even a gap of one unused input is not read along.
    QTest::newRow("a gap splits inputs") << QList<tagIec104>{profileTag(1, 0, 2), profileTag(1, 2, 2)}
                                         << fnRequests({{1, 2, 0, 1}, {1, 2, 2, 1}});
}

void TestModbusPoll::profilePollList()
{
    QFETCH(QList<tagIec104>, tags);
    QFETCH(QList<QByteArray>, expected);
    QCOMPARE(buildPollList(tags), expected);
}

void TestModbusPoll::profileReadAnswerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("valid");
    const QByteArray coils = readRequest(0x11, 1, 0x13, 0x13); // 19 coils: 3 bytes
    QTest::newRow("coils, the protocol's example")
        << appendModbusCrc(QByteArray::fromHex("110103CD6B05")) << coils << true;
    // 0x26 = 38 bytes would be right for 19 registers. 19 coils are packed eight to a byte and
    // need three.
    QTest::newRow("coils, byte count of a register read")
        << appendModbusCrc(QByteArray::fromHex("110126") + QByteArray(38, '\0')) << coils << false;
    QTest::newRow("coils, one byte short") << appendModbusCrc(QByteArray::fromHex("110102CD6B")) << coils << false;
    QTest::newRow("coils, trailing byte") << appendModbusCrc(QByteArray::fromHex("110103CD6B0500")) << coils << false;
    QTest::newRow("coils answered as inputs") << appendModbusCrc(QByteArray::fromHex("110203CD6B05")) << coils << false;
    QTest::newRow("coils, exception") << appendModbusCrc(QByteArray::fromHex("118102")) << coils << false;
    const QByteArray inputs = readRequest(0x11, 2, 0xC4, 0x16); // 22 inputs: 3 bytes
    QTest::newRow("inputs, the protocol's example")
        << appendModbusCrc(QByteArray::fromHex("110203ACDB35")) << inputs << true;
    QTest::newRow("inputs, other device") << appendModbusCrc(QByteArray::fromHex("120203ACDB35")) << inputs << false;
    const QByteArray input = readRequest(0x11, 4, 8, 1);
    QTest::newRow("input register") << readAnswer(0x11, {0x000A}, 4) << input << true;
    QTest::newRow("input register answered as holding") << readAnswer(0x11, {0x000A}, 3) << input << false;
    QTest::newRow("input register, bad crc") << QByteArray::fromHex("110402000A0000") << input << false;
    // The largest coil read: 2000 / 8 = 250 = 0xFA bytes. The count is above 127, so it must be
    // read as unsigned.
    QTest::newRow("2000 coils") << appendModbusCrc(QByteArray::fromHex("0101FA") + QByteArray(250, '\x55'))
                                << readRequest(1, 1, 0, 2000) << true;
}

void TestModbusPoll::profileReadAnswerCheck()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, request);
    QTEST(isValidReadAnswer(answer, request), "valid");
}

void TestModbusPoll::multipleWriteAnswerCheck_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure");
    // A device confirms function 16 with only the first register and the count, not with the data.
    QTest::newRow("confirmation") << appendModbusCrc(QByteArray::fromHex("111000010002")) << QString();
    QTest::newRow("other first register") << appendModbusCrc(QByteArray::fromHex("111000020002")) << "wrong echo";
    QTest::newRow("other count") << appendModbusCrc(QByteArray::fromHex("111000010001")) << "wrong echo";
    QTest::newRow("other device") << appendModbusCrc(QByteArray::fromHex("121000010002")) << "wrong echo";
    QTest::newRow("trailing byte") << appendModbusCrc(QByteArray::fromHex("11100001000200")) << "wrong echo";
    // What is a good answer to functions 5 and 6 is wrong for 16: the full request still carries
    // the byte count and the data.
    QTest::newRow("the request echoed") << writeMultipleRequest(0x11, 1, {0x000A, 0x0102}) << "wrong echo";
    // 0x90 is function 16 with the top bit set.
    QTest::newRow("exception 3") << appendModbusCrc(QByteArray::fromHex("119003")) << "exception answer, code 0x03";
    QTest::newRow("bad crc") << QByteArray::fromHex("1110000100020000") << "bad answer";
}

void TestModbusPoll::multipleWriteAnswerCheck()
{
    QFETCH(QByteArray, answer);
    QTEST(writeAnswerFailure(writeMultipleRequest(0x11, 1, {0x000A, 0x0102}), answer), "failure");
}

void TestModbusPoll::profileSubstituteAnswer()
{
    // Nine coils need two bytes, so the substitute holds a count of 02, two zero bytes and the
    // empty CRC place.
    QCOMPARE(substituteReadAnswer(readRequest(7, 1, 0, 9)).toHex(), QByteArray("070102") + "0000" + "0000");
    QCOMPARE(substituteReadAnswer(readRequest(7, 4, 0, 1)).toHex(), QByteArray("070402") + "0000" + "0000");
    // Apart from its CRC the substitute has the form of a real answer: with the two zeros cut off
    // and a computed CRC added, it passes the check for 17 inputs in three bytes.
    QVERIFY(isValidReadAnswer(appendModbusCrc(substituteReadAnswer(readRequest(7, 2, 3, 17)).chopped(2)),
                              readRequest(7, 2, 3, 17)));
}

void TestModbusPoll::profileDecode_data()
{
    QTest::addColumn<tagIec104>("tag");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // Distance of the tag from the first address of the block, counted in coils for functions 1
    // and 2 and in registers for 3 and 4.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("rawValue");
    QTest::addColumn<double>("scaled");
    QTest::addColumn<int>("bit");

    const QByteArray coils = readRequest(0x11, 1, 0x13, 0x13);
    const QByteArray coilAnswer = appendModbusCrc(QByteArray::fromHex("110103CD6B05"));
    // 0xCD = 1100 1101: coil 20 (offset 0) on, 21 off; 0x6B: coil 28 on,
    // 29 on, 30 off; 0x05: coil 36 on, 37 off.
    const tagIec104 coil0 = profileTag(0x11, 0x13, 1, TypeModbusBool, TypeIec104_M_SP_NA_1);
    tagIec104 coil1 = coil0;
    coil1.addrModbusRTU = 0x14;
    coil1.fixPointOrBit = 5; // ignored for a coil
    tagIec104 coil9 = coil0;
    // Offset 9 is bit 1 of the second byte, 0x6B = 0110 1011, so the coil is on. Bits are counted
    // from the lowest upwards.
    coil9.addrModbusRTU = 0x13 + 9;
    tagIec104 coil18 = coil0;
    // Offset 18 is bit 2 of the third byte, 0x05, and the last of the 19 coils; the bits above it
    // are padding.
    coil18.addrModbusRTU = 0x13 + 18;
    tagIec104 coil17 = coil0;
    coil17.addrModbusRTU = 0x13 + 17;
    QTest::newRow("coil at offset 0") << coil0 << coils << coilAnswer << 0 << 1 << 1.0 << 1;
    QTest::newRow("coil at offset 1") << coil1 << coils << coilAnswer << 1 << 0 << 0.0 << 0;
    QTest::newRow("coil at offset 9") << coil9 << coils << coilAnswer << 9 << 1 << 1.0 << 1;
    QTest::newRow("coil at offset 18, last") << coil18 << coils << coilAnswer << 18 << 1 << 1.0 << 1;
    QTest::newRow("coil at offset 17") << coil17 << coils << coilAnswer << 17 << 0 << 0.0 << 0;
    tagIec104 scaledCoil = coil0;
    // An on coil counts as 1, so the scaled value is 1 * 5 - 1 = 4, while rawValue and the bit
    // stay 1.
    scaledCoil.multiplier = 5;
    scaledCoil.offset = -1;
    QTest::newRow("coil with multiplier and offset") << scaledCoil << coils << coilAnswer << 0 << 1 << 4.0 << 1;

    // One block of registers 100..103 serves all rows below: 100 and 101 hold a float, while 102
    // and 103 are read as 16-bit or 32-bit integers.
    const QByteArray regs = readRequest(1, 4, 100, 4);
    const QByteArray regAnswer = readAnswer(1, {0x4148, 0x0000, 0xFFFF, 0xFFFE}, 4);
    QTest::newRow("input register int16")
        << profileTag(1, 103, 4, TypeModbusInt16) << regs << regAnswer << 3 << -2 << -2.0 << 0;
    // 0x41480000 = 12.5f
    QTest::newRow("float high word first")
        << profileTag(1, 100, 4, TypeModbusFloat32) << regs << regAnswer << 0 << 13 << 12.5 << 1;
    tagIec104 swappedInt = profileTag(1, 102, 4, TypeModbusInt32);
    // Word order matters only for values of two registers; the bytes inside a register keep
    // theirs. The result here is -65537, against -2 for the same registers with the high word
    // first.
    swappedInt.lowWordFirst = true; // 0xFFFF then 0xFFFE: 0xFFFEFFFF
    QTest::newRow("int32 low word first")
        << swappedInt << regs << regAnswer << 2 << qint32(0xFFFEFFFF) << double(qint32(0xFFFEFFFF)) << 1;
    QTest::newRow("int32 high word first")
        << profileTag(1, 102, 4, TypeModbusInt32) << regs << regAnswer << 2 << -2 << -2.0 << 0;
    // 4294967294 does not fit a qint32, so rawValue stops at the maximum. The bit comes from the
    // register pattern 0xFFFFFFFE, where bit 0 is clear, not from the limited number, where it is
    // set.
    QTest::newRow("uint32 saturates rawValue, keeps the float")
        << profileTag(1, 102, 4, TypeModbusUint32) << regs << regAnswer << 2 << std::numeric_limits<qint32>::max()
        << 4294967294.0 << 0;
    // The steps run in the order places, multiplier, offset: 1095237632 / 100 * 0.5 + 10 =
    // 5476198.16. Bit 2 of the pattern is clear.
    tagIec104 uintFix = profileTag(1, 100, 4, TypeModbusUint32);
    uintFix.fixPointOrBit = 2;
    uintFix.multiplier = 0.5;
    uintFix.offset = 10;
    QTest::newRow("uint32, decimal places, multiplier, offset")
        << uintFix << regs << regAnswer << 0 << 0x41480000 << (double(0x41480000) / 100 * 0.5 + 10) << 0;
    tagIec104 scaledFloat = profileTag(1, 100, 4, TypeModbusFloat32);
    scaledFloat.multiplier = 2;
    scaledFloat.offset = -0.5;
    // 12.5 * 2 - 0.5 = 24.5, while rawValue is the unscaled 12.5 rounded to 13. The expected bit
    // is 1 although bit 0 of the pattern 0x41480000 is clear, so for a float it is not taken from
    // the pattern.
    QTest::newRow("float, multiplier, offset") << scaledFloat << regs << regAnswer << 0 << 13 << 24.5 << 1;
    tagIec104 scaledInt16 = profileTag(1, 103, 4, TypeModbusInt16);
    scaledInt16.fixPointOrBit = 1;
    scaledInt16.multiplier = 10;
    scaledInt16.offset = 273.15;
    // -2 with one place is -0.2, times 10 is -2, plus 273.15 is 271.15. fixPointOrBit also picks
    // bit 1 of 0xFFFE, which is set.
    QTest::newRow("int16, decimal places, multiplier, offset")
        << scaledInt16 << regs << regAnswer << 3 << -2 << (-0.2 * 10 + 273.15) << 1;
}

void TestModbusPoll::profileDecode()
{
    QFETCH(tagIec104, tag);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(int, offset);
    QFETCH(double, scaled);
    // Makes sure that the row itself is sound before anything is decoded from the answer at the
    // offset.
    QVERIFY(isValidReadAnswer(answer, request));
    QCOMPARE(tagOffsetInBlock(tag, request), offset);
    tag.useSpont = true;
    // This has to be true for coils that are off as well: their value stays 0, but the quality
    // goes from invalid to good, and that alone is a change.
    QVERIFY(updateTagFromAnswer(tag, answer, offset, TagQuality::Good));
    QTEST(tag.rawValue, "rawValue");
    QVERIFY2(qFuzzyCompare(tag.scaledValue, scaled), qPrintable(QString::number(tag.scaledValue, 'g', 17)));
    QTEST(int(tag.bitValue), "bit");
    QCOMPARE(tag.quality, TagQuality::Good);
    QVERIFY(!updateTagFromAnswer(tag, answer, offset, TagQuality::Good));
    // The substitute of a failed poll reads zero.
    QVERIFY(updateTagFromAnswer(tag, substituteReadAnswer(request), offset, TagQuality::Invalid));
    QCOMPARE(tag.rawValue, 0);
    // A zero still passes through multiplier and offset, so a failed poll of the last row leaves
    // 273.15, not 0.
    QCOMPARE(tag.scaledValue, 0.0 * tag.multiplier + tag.offset);
}

void TestModbusPoll::wideValueChange()
{
    // Blocks that do not hold the tag whole, or read it by another function.
    tagIec104 tag = profileTag(1, 10, 3, TypeModbusUint32);
    // The tag needs registers 10 and 11, but this block holds only 10. The next one, 9..10, also
    // lacks the second half, while 9..11 holds both, at offset 1.
    QCOMPARE(tagOffsetInBlock(tag, readRequest(1, 3, 10, 1)), -1);
    QCOMPARE(tagOffsetInBlock(tag, readRequest(1, 3, 9, 2)), -1);
    QCOMPARE(tagOffsetInBlock(tag, readRequest(1, 3, 9, 3)), 1);
    QCOMPARE(tagOffsetInBlock(tag, readRequest(1, 4, 9, 3)), -1);
    QCOMPARE(tagOffsetInBlock(tag, readRequest(2, 3, 9, 3)), -1);
    // A write request has no block to find a tag in, even if device and register fit.
    QCOMPARE(tagOffsetInBlock(tag, writeRequest(1, 10, 0)), -1);
    // A uint32 beyond the range of rawValue still counts each change.
    tag.useSpont = true;
    // This value and the next both leave rawValue at the qint32 maximum, so comparing rawValue
    // would miss the step. The change must be seen in the full 32 bits.
    QVERIFY(updateTagValue(tag, 0xFFFFFFF0, 3, TagQuality::Good));
    QVERIFY(updateTagValue(tag, 0xFFFFFFF1, 3, TagQuality::Good));
    QCOMPARE(tag.rawValue, std::numeric_limits<qint32>::max());
    QVERIFY(!updateTagValue(tag, 0xFFFFFFF1, 3, TagQuality::Good));
    // A float's change in the low word alone is a change.
    tagIec104 real = profileTag(1, 10, 3, TypeModbusFloat32);
    real.useSpont = true;
    QVERIFY(updateTagValue(real, 0x41480000, 3, TagQuality::Good));
    // The smallest step above 12.5. Both values round to 13, so again rawValue cannot show the
    // change.
    QVERIFY(updateTagValue(real, 0x41480001, 3, TagQuality::Good));
    QCOMPARE(real.rawValue, 13);
}

void TestModbusPoll::commandRequests_data()
{
    QTest::addColumn<tagIec104>("tag");
    QTest::addColumn<bool>("single");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected"); // without CRC
    // All commands go to register 0xAC of device 0x11, so the rows differ only in function, types
    // and value.
    auto command = [](int function, int typeModbus, int typeIec) {
        return profileTag(0x11, 0xAC, function, typeModbus, typeIec);
    };
    const tagIec104 coil = command(5, TypeModbusBool, TypeIec104_C_SC_NA_1);
    QTest::newRow("coil on") << coil << true << 1 << QByteArray::fromHex("110500ACFF00");
    QTest::newRow("coil off") << coil << true << 0 << QByteArray::fromHex("110500AC0000");
    // A coil knows only on and off, so the set point -7, being nonzero, switches it on.
    QTest::newRow("set point to a coil") << command(5, TypeModbusInt16, TypeIec104_C_SE_NB_1) << false << -7
                                         << QByteArray::fromHex("110500ACFF00");
    tagIec104 bitOfRegister = command(0, TypeModbusBool, TypeIec104_C_SC_NA_1);
    bitOfRegister.fixPointOrBit = 3;
    // A command for one bit has to write the whole register, so it starts from the contents last
    // read: 0x0100 with bit 3 set is 0x0108.
    bitOfRegister.registerValue = 0x0100;
    QTest::newRow("single command, function 6 as today")
        << bitOfRegister << true << 1 << QByteArray::fromHex("110600AC0108");
    tagIec104 bitVia16 = bitOfRegister;
    // A single register can be written by 16 as well; it then has the count 0001 and the byte
    // count 02.
    bitVia16.functionModbusRTU = 16;
    QTest::newRow("single command via 16") << bitVia16 << true << 1 << QByteArray::fromHex("111000AC0001020108");
    QTest::newRow("set point, function 6")
        << command(6, TypeModbusInt16, TypeIec104_C_SE_NB_1) << false << -2 << QByteArray::fromHex("110600ACFFFE");
    QTest::newRow("set point via 16, one register") << command(16, TypeModbusUint16, TypeIec104_C_SE_NB_1) << false
                                                    << 300 << QByteArray::fromHex("111000AC000102012C");
    // Function 0 becomes 16 here, because function 6 writes a single register and an int32 takes
    // two.
    QTest::newRow("int32 set point, high word first") << command(0, TypeModbusInt32, TypeIec104_C_SE_NB_1) << false
                                                      << -2 << QByteArray::fromHex("111000AC000204FFFFFFFE");
    // 1000 = 0x000003E8 is sent as 03E8 0000, since the low word goes to the lower address.
    tagIec104 lowFirst = command(6, TypeModbusUint32, TypeIec104_C_SE_NB_1); // 6 cannot write two registers
    lowFirst.lowWordFirst = true;
    QTest::newRow("uint32 set point, low word first")
        << lowFirst << false << 1000 << QByteArray::fromHex("111000AC00020403E80000");
    // 100.0f = 0x42C80000
    QTest::newRow("float32 set point") << command(16, TypeModbusFloat32, TypeIec104_C_SE_NB_1) << false << 100
                                       << QByteArray::fromHex("111000AC00020442C80000");
    tagIec104 bit20 = command(0, TypeModbusUint32, TypeIec104_C_SC_NA_1);
    bit20.fixPointOrBit = 20;
    // For a 32-bit tag the bit is set in the 32-bit contents: bit 20 is 0x00100000, and with the 1
    // already there the registers become 0010 0001.
    bit20.registerValue32 = 0x00000001;
    QTest::newRow("single command on bit 20 of a uint32")
        << bit20 << true << 1 << QByteArray::fromHex("111000AC00020400100001");
    // The second half would lie beyond the last address. An empty request says that there is
    // nothing to send, so a caller has to check for it.
    tagIec104 top = command(0, TypeModbusInt32, TypeIec104_C_SE_NB_1);
    top.addrModbusRTU = 0xFFFF;
    QTest::newRow("no 32-bit write at the last register") << top << false << 1 << QByteArray();
}

void TestModbusPoll::commandRequests()
{
    QFETCH(tagIec104, tag);
    QFETCH(bool, single);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);
    const QByteArray request = commandRequest(tag, single, value);
    // The empty case is kept apart because appendModbusCrc() would add two bytes to it and it
    // could no longer match an empty request.
    QCOMPARE(request.toHex(' '), (expected.isEmpty() ? expected : appendModbusCrc(expected)).toHex(' '));
    if (request.isEmpty())
        return;
    // The writes a device confirms: the echo (5, 6) or the first six bytes (16).
    const QByteArray confirmation = quint8(request.at(1)) == 16 ? appendModbusCrc(request.left(6)) : request;
    QCOMPARE(writeAnswerFailure(request, confirmation), QString());
    // The expected length must suit the confirmation, not the request: writing two registers by 16
    // takes 13 bytes, but its confirmation has eight, as for 5 and 6.
    QCOMPARE(modbusAnswerSize(request), confirmation.size());
}

// Runs the tests without a GUI, so no display is needed. The .moc file has to be included after
// the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestModbusPoll)
#include "tst_modbuspoll.moc"
