// The emulator's Modbus RTU devices: answers, exceptions, silence, drift and
// register map files.

#include "bytes.h"
#include "modbusdevicesim.h"

#include <QTest>

namespace {
// Builds a complete frame from its hex text by appending the CRC. QByteArray::fromHex skips
// characters that are not hex digits, so the spaces in the test data only group fields.
QByteArray rtu(const QByteArray &hexWithoutCrc)
{
    return appendModbusCrc(QByteArray::fromHex(hexWithoutCrc));
}

// Registers 0..2 lie side by side and 65535 stands alone at the top of the address range, which
// gives the reads a gap and an upper edge to hit. 513 is 0x0201, whose unequal bytes reveal a
// swapped byte order.
const QByteArray kMap = R"({"driftMs": 0, "devices": [
  {"address": 1, "registers": [
    {"register": 0, "value": 10}, {"register": 1, "value": 513}, {"register": 2, "value": 65535},
    {"register": 65535, "value": 7}]},
  {"address": 247, "registers": [{"register": 100, "value": 1}]}]})";

// Coils 0..9 of which 0, 2, 8, 9 are on; discrete inputs 100..102 (101 on);
// input registers 0..2; holding registers 10..11.
const QByteArray kProfileMap = R"({"driftMs": 0, "devices": [
  {"address": 17,
   "coils": [{"coil": 0, "value": 1}, {"coil": 1}, {"coil": 2, "value": 1}, {"coil": 3}, {"coil": 4},
             {"coil": 5}, {"coil": 6}, {"coil": 7}, {"coil": 8, "value": 1}, {"coil": 9, "value": 1}],
   "discreteInputs": [{"input": 100}, {"input": 101, "value": 1}, {"input": 102}],
   "inputRegisters": [{"register": 0, "value": 16712}, {"register": 1, "value": 0},
                      {"register": 2, "value": 65535, "min": 0, "max": 65535, "step": 1}],
   "registers": [{"register": 10, "value": 1}, {"register": 11, "value": 2}]}]})";
} // namespace

// Each test loads its own simulator and calls answer() and drift() directly, so no timer or serial
// link takes part and no values carry over between tests or data rows.
class TstModbusDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void profileAnswers_data();
    void profileAnswers();
    void profileWritesChangeValues();
    void answersAreValidFrames();
    void writeChangesValue();
    void drift();
    void builtInMap();
    void badMaps_data();
    void badMaps();
};

void TstModbusDeviceSim::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer"); // empty: the device stays silent

    QTest::newRow("read one") << rtu("010300000001") << rtu("010302000a");
    // The byte count 06 is followed by 10, 513 and 65535 as 000a, 0201 and ffff, high byte first.
    QTest::newRow("read three") << rtu("010300000003") << rtu("010306000a0201ffff");
    QTest::newRow("read last register") << rtu("0103ffff0001") << rtu("0103020007");
    // Register 2 exists but 3 does not. One missing register refuses the whole read with exception
    // 02; no partial answer is given.
    QTest::newRow("read past the map") << rtu("010300020002") << rtu("018302");
    // The second register would be 65536. Arithmetic wrapping at 16 bits would land on register 0,
    // which exists, and wrongly give a normal answer.
    QTest::newRow("read past register 65535") << rtu("0103ffff0002") << rtu("018302");
    QTest::newRow("quantity 0") << rtu("010300000000") << rtu("018303");
    // 0x7e is 126, one more than the 125 registers Modbus allows in one read. The range also
    // leaves the map, so code 03 rather than 02 shows that the quantity is checked before the
    // addresses.
    QTest::newRow("quantity 126") << rtu("01030000007e") << rtu("018303");
    QTest::newRow("write unknown register") << rtu("010600090001") << rtu("018602");
    // Writes 0xabcd to register 0. The answer repeats only the start address and the quantity, not
    // the data.
    QTest::newRow("function 16") << rtu("01100000000102abcd") << rtu("011000000001");
    // An unsupported function gets exception 01, with the function code returned as 0x0f | 0x80 =
    // 0x8f.
    QTest::newRow("function 15") << rtu("010f000000010101") << rtu("018f01");
    // The CRC is valid but the frame has one byte more than the eight of a read request, so the
    // device answers with an exception instead of staying silent.
    QTest::newRow("read of 9 bytes") << rtu("01030000000100") << rtu("018303");
    QTest::newRow("device 247") << rtu("f70300640001") << rtu("f703020001");
    QTest::newRow("unknown device") << rtu("020300000001") << QByteArray();
    QTest::newRow("broadcast address") << rtu("000300000001") << QByteArray();
    QByteArray badCrc = rtu("010300000001");
    // Index 6 is the first of the two CRC bytes after the six request bytes. Flipping one bit
    // there leaves the request itself intact, so only the CRC can cause the silence.
    badCrc[6] = static_cast<char>(badCrc.at(6) ^ 0x80);
    QTest::newRow("bad CRC") << badCrc << QByteArray();
    QTest::newRow("too short") << QByteArray::fromHex("0103") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// Compares spaced hex text so that a failure prints readable frames. Silence appears as an empty
// string.
void TstModbusDeviceSim::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    ModbusDeviceSim sim;
    QString error;
    QVERIFY2(sim.loadJson(kMap, &error), qPrintable(error));
    QCOMPARE(sim.answer(request).toHex(' '), answer.toHex(' '));
}

// Every row here expects an answer, because profileAnswers() reads the function byte of the result
// without checking for an empty one.
void TstModbusDeviceSim::profileAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    // Ten coils: 0000 0101 then 0000 0011, the first coil in the lowest bit.
    QTest::newRow("read 10 coils") << rtu("1101000000 0a") << rtu("110102 05 03");
    // Coils 8 and 9 are both on and fill bits 0 and 1, giving 0x03: bits count from the first coil
    // requested, not from the coil's number.
    QTest::newRow("read 2 coils from 8") << rtu("110100080002") << rtu("110101 03");
    QTest::newRow("read coils past the map") << rtu("110100080003") << rtu("118102");
    QTest::newRow("read 0 coils") << rtu("110100000000") << rtu("118103");
    // 0x07d1 is 2001, one above the Modbus limit of 2000 coils per read.
    QTest::newRow("read 2001 coils") << rtu("1101000007d1") << rtu("118103");
    // 0x64 is 100. Of inputs 100..102 only 101 is on, which is bit 1, hence 0x02.
    QTest::newRow("read discrete inputs") << rtu("110200640003") << rtu("110201 02");
    // Coil 0 exists but discrete input 0 does not, so a lookup in the wrong table would show up as
    // a normal answer.
    QTest::newRow("discrete inputs are not coils") << rtu("110200000001") << rtu("118202");
    QTest::newRow("read input registers") << rtu("110400000002") << rtu("110404 4148 0000");
    QTest::newRow("input registers are not holding") << rtu("1104000a0001") << rtu("118402");
    QTest::newRow("read 126 input registers") << rtu("11040000007e") << rtu("118403");
    QTest::newRow("write coil on: the echo") << rtu("11050001ff00") << rtu("11050001ff00");
    // Only ff00 and 0000 are valid coil values. Coil 1 exists, so the value alone causes the
    // refusal.
    QTest::newRow("write coil, value neither on nor off") << rtu("110500010001") << rtu("118503");
    QTest::newRow("write unknown coil") << rtu("11050063ff00") << rtu("118502");
    QTest::newRow("write two registers") << rtu("1110000a000204 beef 0102") << rtu("1110000a0002");
    QTest::newRow("write registers past the map") << rtu("1110000b000204 beef 0102") << rtu("119002");
    // Two registers need four data bytes. The count of 3 agrees with the data sent but not with
    // the quantity.
    QTest::newRow("write registers, byte count not 2N") << rtu("1110000a000203 beef 01") << rtu("119003");
    // Here the count of 2 fits the one register, but three data bytes follow it.
    QTest::newRow("write registers, frame longer than its count") << rtu("1110000a000102 beef 00") << rtu("119003");
    QTest::newRow("write 124 registers") << rtu("1110000a007cf8") << rtu("119003");
    QTest::newRow("write registers, no byte count") << rtu("1110000a0001") << rtu("119003");
}

void TstModbusDeviceSim::profileAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    ModbusDeviceSim sim;
    QString error;
    QVERIFY2(sim.loadJson(kProfileMap, &error), qPrintable(error));
    const QByteArray got = sim.answer(request);
    QCOMPARE(got.toHex(' '), answer.toHex(' '));
    // A normal answer has the length the modem link waits for.
    if (!(quint8(got.at(1)) & 0x80))
        QCOMPARE(got.size(), modbusAnswerSize(request));
}

// The steps share one simulator and build on each other, so their order matters.
void TstModbusDeviceSim::profileWritesChangeValues()
{
    ModbusDeviceSim sim;
    QString error;
    QVERIFY2(sim.loadJson(kProfileMap, &error), qPrintable(error));
    QCOMPARE(sim.coil(17, 1), 0);
    sim.answer(rtu("11050001ff00"));
    QCOMPARE(sim.coil(17, 1), 1);
    sim.answer(rtu("110500000000"));
    QCOMPARE(sim.coil(17, 0), 0);
    // Coil 0 has just gone off and coil 1 on, so the packed byte is binary 10, that is 0x02.
    QCOMPARE(sim.answer(rtu("110100000002")), rtu("11010102"));
    sim.answer(rtu("1110000a000204 beef 0102"));
    QCOMPARE(sim.value(17, 10), 0xbeef);
    QCOMPARE(sim.value(17, 11), 0x0102);
    // A refused write changes nothing, not even its first register.
    sim.answer(rtu("1110000b000204 1111 2222"));
    QCOMPARE(sim.value(17, 11), 0x0102);
    QCOMPARE(sim.discreteInput(17, 101), 1);
    QVERIFY(sim.setDiscreteInput(17, 101, false));
    QCOMPARE(sim.answer(rtu("110200640003")), rtu("11020100"));
    // Input 103 is not in the map. The setter reports false instead of creating it.
    QVERIFY(!sim.setDiscreteInput(17, 103, true));
    QVERIFY(sim.setInputRegister(17, 1, 7));
    QCOMPARE(sim.inputRegister(17, 1), 7);
    // Register 10 exists only as a holding register. -1 marks an absent item, as it lies outside
    // the 0..65535 a register can hold.
    QCOMPARE(sim.inputRegister(17, 10), -1);
    QCOMPARE(sim.coil(1, 0), -1);
    // Input registers drift like holding registers.
    sim.drift(); // at its maximum: turns
    sim.drift();
    // The first drift finds 65535 at its limit and only reverses the direction; the second steps
    // down by 1 to 65534. The map's driftMs of 0 does not keep a direct drift() call from working.
    QCOMPARE(sim.inputRegister(17, 2), 65534);
}

void TstModbusDeviceSim::answersAreValidFrames()
{
    // The published CRC-16/MODBUS example: 01 03 00 00 00 01 -> 84 0A.
    QCOMPARE(rtu("010300000001"), QByteArray::fromHex("010300000001840a"));
    ModbusDeviceSim sim = ModbusDeviceSim::builtIn();
    const QByteArray request = rtu("010300000005");
    const QByteArray answer = sim.answer(request);
    // Five registers make 15 bytes: address, function, byte count, ten data bytes and two CRC
    // bytes. This needs registers 0..4 in device 1 of the built-in map; an exception answer would
    // be shorter.
    QCOMPARE(answer.size(), modbusAnswerSize(request));
    QVERIFY(modbusCrcValid(answer));
}

void TstModbusDeviceSim::writeChangesValue()
{
    ModbusDeviceSim sim;
    QString error;
    QVERIFY(sim.loadJson(kMap, &error));
    const QByteArray write = rtu("01060001beef");
    // Function 6 confirms a write by echoing the whole request, CRC included.
    QCOMPARE(sim.answer(write), write);
    QCOMPARE(sim.value(1, 1), 0xbeef);
    QCOMPARE(sim.answer(rtu("010300010001")), rtu("010302beef"));
    QCOMPARE(sim.value(1, 9), -1);
    QCOMPARE(sim.value(3, 0), -1);
}

void TstModbusDeviceSim::drift()
{
    ModbusDeviceSim sim;
    QString error;
    QVERIFY(sim.loadJson(R"({"devices": [{"address": 5, "registers": [
        {"register": 0, "value": 8, "min": 5, "max": 10, "step": 2},
        {"register": 1, "value": 3}]}]})",
                         &error));
    // The map gives no driftMs, so this is the default interval.
    QCOMPARE(sim.driftIntervalMs(), 1000);
    QList<int> seen;
    // A step past a limit is cut to the limit: from 6, a step of 2 down would give 4, so the value
    // stops at the minimum 5 and then climbs to 7 and 9.
    for (int i = 0; i < 6; ++i) {
        sim.drift();
        seen << sim.value(5, 0);
    }
    // Up to the limit, turn, down to the other, turn.
    QCOMPARE(seen, QList<int>({10, 8, 6, 5, 7, 9}));
    // A register without a step keeps its value.
    QCOMPARE(sim.value(5, 1), 3);
}

void TstModbusDeviceSim::builtInMap()
{
    ModbusDeviceSim sim = ModbusDeviceSim::builtIn();
    QCOMPARE(sim.deviceAddresses(), QList<quint8>({1, 2}));
    QVERIFY(sim.driftIntervalMs() > 0);
    const int before = sim.value(1, 0);
    sim.drift();
    // A single drift must already change the value, so register 0 of device 1 needs a step and
    // must not start at the limit it moves towards.
    QVERIFY(sim.value(1, 0) != before);
}

void TstModbusDeviceSim::badMaps_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{devices");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("no devices") << QByteArray("{}");
    // Valid device addresses are 1..247. The empty register list leaves the address as the only
    // reason to refuse this map and the next.
    QTest::newRow("address 0") << QByteArray(R"({"devices": [{"address": 0, "registers": []}]})");
    QTest::newRow("address 248") << QByteArray(R"({"devices": [{"address": 248, "registers": []}]})");
    QTest::newRow("device twice") << QByteArray(
        R"({"devices": [{"address": 1, "registers": []}, {"address": 1, "registers": []}]})");
    QTest::newRow("value too big") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": 0, "value": 65536}]}]})");
    QTest::newRow("negative register") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": -1}]}]})");
    // The value may be left out, but the register number is required.
    QTest::newRow("register missing") << QByteArray(R"({"devices": [{"address": 1, "registers": [{"value": 1}]}]})");
    QTest::newRow("min above max") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": 0, "min": 9, "max": 2}]}]})");
    QTest::newRow("coil value 2") << QByteArray(R"({"devices": [{"address": 1, "coils": [{"coil": 0, "value": 2}]}]})");
    QTest::newRow("input without its number")
        << QByteArray(R"({"devices": [{"address": 1, "discreteInputs": [{"value": 1}]}]})");
    QTest::newRow("input register above 65535")
        << QByteArray(R"({"devices": [{"address": 1, "inputRegisters": [{"register": 65536}]}]})");
    QTest::newRow("negative drift") << QByteArray(R"({"driftMs": -1, "devices": []})");
}

void TstModbusDeviceSim::badMaps()
{
    QFETCH(QByteArray, json);
    ModbusDeviceSim sim;
    QString error;
    // A good map is loaded first so that the last check can show that a failed load leaves it in
    // place.
    QVERIFY(sim.loadJson(kMap, &error));
    QVERIFY(!sim.loadJson(json, &error));
    QVERIFY(!error.isEmpty());
    // The map in use stays as it was.
    QCOMPARE(sim.value(1, 1), 513);
}

QTEST_GUILESS_MAIN(TstModbusDeviceSim)
#include "tst_modbusdevicesim.moc"
