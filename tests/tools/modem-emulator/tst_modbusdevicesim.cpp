// The emulator's Modbus RTU devices: answers, exceptions, silence, drift and
// register map files.

#include "bytes.h"
#include "modbusdevicesim.h"

#include <QTest>

namespace {
QByteArray rtu(const QByteArray &hexWithoutCrc)
{
    return appendModbusCrc(QByteArray::fromHex(hexWithoutCrc));
}

const QByteArray kMap = R"({"driftMs": 0, "devices": [
  {"address": 1, "registers": [
    {"register": 0, "value": 10}, {"register": 1, "value": 513}, {"register": 2, "value": 65535},
    {"register": 65535, "value": 7}]},
  {"address": 247, "registers": [{"register": 100, "value": 1}]}]})";
} // namespace

class TstModbusDeviceSim : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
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
    QTest::newRow("read three") << rtu("010300000003") << rtu("010306000a0201ffff");
    QTest::newRow("read last register") << rtu("0103ffff0001") << rtu("0103020007");
    QTest::newRow("read past the map") << rtu("010300020002") << rtu("018302");
    QTest::newRow("read past register 65535") << rtu("0103ffff0002") << rtu("018302");
    QTest::newRow("quantity 0") << rtu("010300000000") << rtu("018303");
    QTest::newRow("quantity 126") << rtu("01030000007e") << rtu("018303");
    QTest::newRow("write unknown register") << rtu("010600090001") << rtu("018602");
    QTest::newRow("function 16") << rtu("01100000000102abcd") << rtu("019001");
    QTest::newRow("read of 9 bytes") << rtu("01030000000100") << rtu("018303");
    QTest::newRow("device 247") << rtu("f70300640001") << rtu("f703020001");
    QTest::newRow("unknown device") << rtu("020300000001") << QByteArray();
    QTest::newRow("broadcast address") << rtu("000300000001") << QByteArray();
    QByteArray badCrc = rtu("010300000001");
    badCrc[6] = static_cast<char>(badCrc.at(6) ^ 0x80);
    QTest::newRow("bad CRC") << badCrc << QByteArray();
    QTest::newRow("too short") << QByteArray::fromHex("0103") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstModbusDeviceSim::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    ModbusDeviceSim sim;
    QString error;
    QVERIFY2(sim.loadJson(kMap, &error), qPrintable(error));
    QCOMPARE(sim.answer(request).toHex(' '), answer.toHex(' '));
}

void TstModbusDeviceSim::answersAreValidFrames()
{
    // The published CRC-16/MODBUS example: 01 03 00 00 00 01 -> 84 0A.
    QCOMPARE(rtu("010300000001"), QByteArray::fromHex("010300000001840a"));
    ModbusDeviceSim sim = ModbusDeviceSim::builtIn();
    const QByteArray request = rtu("010300000005");
    const QByteArray answer = sim.answer(request);
    QCOMPARE(answer.size(), modbusAnswerSize(request));
    QVERIFY(modbusCrcValid(answer));
}

void TstModbusDeviceSim::writeChangesValue()
{
    ModbusDeviceSim sim;
    QString error;
    QVERIFY(sim.loadJson(kMap, &error));
    const QByteArray write = rtu("01060001beef");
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
    QCOMPARE(sim.driftIntervalMs(), 1000);
    QList<int> seen;
    for (int i = 0; i < 6; ++i) {
        sim.drift();
        seen << sim.value(5, 0);
    }
    // Up to the limit, turn, down to the other, turn.
    QCOMPARE(seen, QList<int>({10, 8, 6, 5, 7, 9}));
    QCOMPARE(sim.value(5, 1), 3);
}

void TstModbusDeviceSim::builtInMap()
{
    ModbusDeviceSim sim = ModbusDeviceSim::builtIn();
    QCOMPARE(sim.deviceAddresses(), QList<quint8>({1, 2}));
    QVERIFY(sim.driftIntervalMs() > 0);
    const int before = sim.value(1, 0);
    sim.drift();
    QVERIFY(sim.value(1, 0) != before);
}

void TstModbusDeviceSim::badMaps_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{devices");
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("no devices") << QByteArray("{}");
    QTest::newRow("address 0") << QByteArray(R"({"devices": [{"address": 0, "registers": []}]})");
    QTest::newRow("address 248") << QByteArray(R"({"devices": [{"address": 248, "registers": []}]})");
    QTest::newRow("device twice") << QByteArray(
        R"({"devices": [{"address": 1, "registers": []}, {"address": 1, "registers": []}]})");
    QTest::newRow("value too big") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": 0, "value": 65536}]}]})");
    QTest::newRow("negative register") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": -1}]}]})");
    QTest::newRow("register missing") << QByteArray(R"({"devices": [{"address": 1, "registers": [{"value": 1}]}]})");
    QTest::newRow("min above max") << QByteArray(
        R"({"devices": [{"address": 1, "registers": [{"register": 0, "min": 9, "max": 2}]}]})");
    QTest::newRow("negative drift") << QByteArray(R"({"driftMs": -1, "devices": []})");
}

void TstModbusDeviceSim::badMaps()
{
    QFETCH(QByteArray, json);
    ModbusDeviceSim sim;
    QString error;
    QVERIFY(sim.loadJson(kMap, &error));
    QVERIFY(!sim.loadJson(json, &error));
    QVERIFY(!error.isEmpty());
    // The map in use stays as it was.
    QCOMPARE(sim.value(1, 1), 513);
}

QTEST_GUILESS_MAIN(TstModbusDeviceSim)
#include "tst_modbusdevicesim.moc"
