// An object's IEC 104 server polling and commanding the emulator's Modbus RTU
// devices: each read function (coils, discrete inputs, holding and input
// registers), each value type (16-bit, 32-bit signed and unsigned, float, both
// word orders, multiplier and offset) and each write function (coil, single
// register, several registers), with a test master reading the results.
#include "bytes.h"
#include "iec_60870_5_104.h"
#include "modbusdevicesim.h"

#include "rows.h"
#include "serverharness.h"

#include <QtTest>

using namespace iectest;

namespace {
// Device 17: coils 0..3 (1 on), discrete inputs 0..1 (1 on), input
// registers 0..3, holding registers 0..7.
const QByteArray kMap = R"({"driftMs": 0, "devices": [{"address": 17,
  "coils": [{"coil": 0}, {"coil": 1, "value": 1}, {"coil": 2}, {"coil": 3}],
  "discreteInputs": [{"input": 0}, {"input": 1, "value": 1}],
  "inputRegisters": [{"register": 0, "value": 65526}, {"register": 1},
                     {"register": 2, "value": 16712}, {"register": 3, "value": 0}],
  "registers": [{"register": 0, "value": 65535}, {"register": 1, "value": 65534},
                {"register": 2, "value": 65535}, {"register": 3, "value": 65535},
                {"register": 4}, {"register": 5}, {"register": 6}, {"register": 7}]}]})";

tagIec104 tag(int reg, int function, int typeModbus, int typeIec, int ioa)
{
    tagIec104 t = rows::tag(17, reg, typeIec, ioa, typeModbus);
    t.functionModbusRTU = function;
    t.useSpont = true;
    return t;
}

// The tags by IOA, in list order.
enum Ioa {
    Coil = 1,
    Input = 2,
    InputInt16 = 3,
    InputFloat = 4,
    HoldingInt32LowFirst = 5,
    HoldingUint32 = 6,
    CoilCommand = 5000,
    SetPointVia16 = 6000,
    FloatSetPoint = 6001,
    SetPointVia6 = 6002,
};

QList<tagIec104> profileTags()
{
    tagIec104 floatTag = tag(2, 4, TypeModbusFloat32, TypeIec104_M_ME_NC_1, InputFloat);
    floatTag.multiplier = 2;
    floatTag.offset = 1;
    tagIec104 lowFirst = tag(0, 3, TypeModbusInt32, TypeIec104_M_ME_NB_1, HoldingInt32LowFirst);
    lowFirst.lowWordFirst = true;
    return {tag(1, 1, TypeModbusBool, TypeIec104_M_SP_NA_1, Coil),
            tag(1, 2, TypeModbusBool, TypeIec104_M_SP_NA_1, Input),
            tag(0, 4, TypeModbusInt16, TypeIec104_M_ME_NB_1, InputInt16),
            floatTag,
            lowFirst,
            tag(2, 0, TypeModbusUint32, TypeIec104_M_ME_NC_1, HoldingUint32),
            tag(2, 5, TypeModbusBool, TypeIec104_C_SC_NA_1, CoilCommand),
            tag(4, 16, TypeModbusInt16, TypeIec104_C_SE_NB_1, SetPointVia16),
            tag(6, 0, TypeModbusFloat32, TypeIec104_C_SE_NB_1, FloatSetPoint),
            tag(5, 0, TypeModbusInt16, TypeIec104_C_SE_NB_1, SetPointVia6)};
}

// The server with the emulator's devices answering its requests in the test
// thread, as the modem would.
struct Gateway : ServerHarness
{
    ModbusDeviceSim sim;
    QList<QByteArray> requests;

    Gateway()
    {
        QString error;
        if (!sim.loadJson(kMap, &error))
            qFatal("%s", qPrintable(error));
        QObject::connect(&server, &iec_60870_5_104::signal_sendData, &master, [this](const QByteArray &request) {
            requests.append(request);
            const QByteArray answer = sim.answer(request);
            if (!answer.isEmpty())
                server.addReceivedData(answer);
        });
    }
    ~Gateway() { stop(); } // before the devices go
    bool start(const QList<tagIec104> &tags)
    {
        configure(tags);
        return ServerHarness::start();
    }
};
} // namespace

class TstEmulatorGateway : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryFunctionAndType();
    void changesGoOutSpontaneously();
    void commandsWriteEveryFunction_data();
    void commandsWriteEveryFunction();
    void refusedWriteEndsNegative();
};

void TstEmulatorGateway::readsEveryFunctionAndType()
{
    Gateway g;
    QVERIFY(g.start(profileTags()));
    QVERIFY(waitUntil([&]() { return g.allGood(); }, 20000));

    QCOMPARE(int(g.byIoa(Coil).bitValue), 1);
    QCOMPARE(int(g.byIoa(Input).bitValue), 1);
    QCOMPARE(g.byIoa(InputInt16).rawValue, -10);
    // 0x41480000 = 12.5f, times 2 plus 1
    QCOMPARE(g.byIoa(InputFloat).scaledValue, 26.0);
    // Registers 0xFFFF, 0xFFFE with the low word first: 0xFFFEFFFF
    QCOMPARE(g.byIoa(HoldingInt32LowFirst).rawValue, qint32(0xFFFEFFFF));
    QCOMPARE(g.byIoa(HoldingUint32).scaledValue, 4294967295.0);

    // Blocks per function: coils, inputs, holding 0..3 (two 32-bit values
    // side by side), input registers 0 and 2..3 (a gap at 1).
    QSet<QByteArray> distinct;
    for (const QByteArray &r : qAsConst(g.requests))
        distinct.insert(r);
    QCOMPARE(distinct, QSet<QByteArray>({ModbusPoll::readRequest(17, 1, 1, 1), ModbusPoll::readRequest(17, 2, 1, 1),
                                         ModbusPoll::readRequest(17, 3, 0, 4), ModbusPoll::readRequest(17, 4, 0, 1),
                                         ModbusPoll::readRequest(17, 4, 2, 2)}));

    // The master reads them by interrogation: scaled values saturate with
    // the overflow bit, floats carry the scaled value.
    const int con = g.master.interrogate();
    QVERIFY(con >= 0);
    QCOMPARE(g.seen(Coil).value, 1.0);
    QCOMPARE(g.seen(Input).value, 1.0);
    QCOMPARE(g.seen(InputInt16).value, -10.0);
    QCOMPARE(g.seen(InputFloat).value, 26.0);
    QCOMPARE(g.seen(HoldingInt32LowFirst).value, -32768.0);
    QCOMPARE(g.seen(HoldingInt32LowFirst).quality, int(IEC60870_QUALITY_OVERFLOW));
    QCOMPARE(float(g.seen(HoldingUint32).value), 4294967295.0f);
}

void TstEmulatorGateway::changesGoOutSpontaneously()
{
    Gateway g;
    QVERIFY(g.start(profileTags()));
    QVERIFY(waitUntil([&]() { return g.allGood(); }, 20000));
    QVERIFY(g.sim.setCoil(17, 1, false));
    QVERIFY(g.sim.setDiscreteInput(17, 1, false));
    // -2.5f = 0xC0200000: a change of the high word only
    QVERIFY(g.sim.setInputRegister(17, 2, 0xC020));
    QVERIFY(waitUntil([&]() { return g.seen(Coil).value == 0 && g.seen(Input).value == 0; }, 20000));
    QVERIFY(waitUntil([&]() { return g.seen(InputFloat).value == -4.0; }, 20000));
    const int spontaneous = g.master.find([](const Asdu &a) {
        return a.cause == 3 && a.type == 13 && !a.objects.isEmpty() && a.objects.first().ioa == InputFloat;
    });
    QVERIFY(spontaneous >= 0);
}

void TstEmulatorGateway::commandsWriteEveryFunction_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("reg");          // first holding register written, -1: coil 2
    QTest::addColumn<QList<int>>("words"); // the registers' contents after the write
    QTest::addColumn<QByteArray>("write"); // the request the device saw, without CRC
    QTest::newRow("coil on, function 5") << singleCommand(CoilCommand, true) << -1 << QList<int>{1}
                                         << QByteArray::fromHex("11050002FF00");
    QTest::newRow("set point -2, function 16")
        << setpointScaled(SetPointVia16, -2) << 4 << QList<int>{0xFFFE} << QByteArray::fromHex("111000040001 02 FFFE");
    QTest::newRow("float set point 100, function 16")
        << setpointScaled(FloatSetPoint, 100) << 6 << QList<int>{0x42C8, 0x0000}
        << QByteArray::fromHex("111000060002 04 42C8 0000");
    QTest::newRow("set point 300, function 6 as before")
        << setpointScaled(SetPointVia6, 300) << 5 << QList<int>{300} << QByteArray::fromHex("11060005012C");
}

void TstEmulatorGateway::commandsWriteEveryFunction()
{
    QFETCH(QByteArray, command);
    QFETCH(int, reg);
    QFETCH(QList<int>, words);
    QFETCH(QByteArray, write);
    Gateway g;
    QVERIFY(g.start(profileTags()));
    const int first = g.master.exchange(command, 2, 20000);
    QVERIFY(first >= 0);
    // Confirmation, then a positive termination once the device confirmed.
    const Asdu &con = g.master.asdus.at(first);
    QCOMPARE(con.cause, 7);
    QVERIFY(!con.negative);
    const int term = g.master.find([&](const Asdu &a) { return a.mirrors(command) && a.cause == 10; }, first);
    QVERIFY(term > first);
    QVERIFY(!g.master.asdus.at(term).negative);
    QCOMPARE(g.failed.count(), 0);
    QVERIFY(g.requests.contains(appendModbusCrc(write)));
    if (reg < 0) {
        QCOMPARE(g.sim.coil(17, 2), words.first());
    } else {
        for (int i = 0; i < words.size(); ++i)
            QCOMPARE(g.sim.value(17, quint16(reg + i)), words.at(i));
    }
}

void TstEmulatorGateway::refusedWriteEndsNegative()
{
    // A set point to registers the device does not have: its exception
    // answer ends the command negatively and is reported.
    QList<tagIec104> tags = profileTags();
    tags.append(tag(100, 16, TypeModbusInt32, TypeIec104_C_SE_NB_1, 6100));
    Gateway g;
    QVERIFY(g.start(tags));
    const QByteArray command = setpointScaled(6100, 1);
    QVERIFY(g.master.exchange(command, 2, 20000) >= 0);
    const int term = g.master.find([&](const Asdu &a) { return a.mirrors(command) && a.cause == 10; });
    QVERIFY(term >= 0);
    QVERIFY(g.master.asdus.at(term).negative);
    QVERIFY(waitUntil([&]() { return g.failed.count() == 1; }));
    QCOMPARE(g.failed.at(0).at(0).toInt(), 6100);
    QCOMPARE(g.failed.at(0).at(1).toString(), QStringLiteral("exception answer, code 0x02"));
}

QTEST_GUILESS_MAIN(TstEmulatorGateway)
#include "tst_emulatorgateway.moc"
