// The layer's octets checked by an independent decoder: a session with the
// test master is written into a capture file with text2pcap and decoded by
// tshark's IEC 60870-5-104 dissector, field by field.
#include "capture.h"
#include "cs104.h"
#include "testmaster.h"

#include <QtTest>

using testmaster::Master;

namespace {

// Answers a station interrogation with five I-frames: the confirmation, one ASDU for each of the
// three object types, and the termination. The loop of five readI() calls in the test depends on
// that number. Confirmation and termination reuse the received ASDU, so they carry the master's
// qualifier 20 back.
bool onInterrogation(void *, IMasterConnection c, CS101_ASDU asdu, QualifierOfInterrogation)
{
    IMasterConnection_sendACT_CON(c, asdu, false);
    CS101_AppLayerParameters p = IMasterConnection_getApplicationLayerParameters(c);
    // The lambda takes over the objects given to it: each is destroyed once added, and the ASDU
    // once sent, so the calls below have nothing to free. The ASDU is not a sequence, so every
    // object carries its own address, which 1, 2 and 70000 need.
    auto sendObjects = [&](const QVector<InformationObject> &objects) {
        CS101_ASDU a = CS101_ASDU_create(p, false, CS101_COT_INTERROGATED_BY_STATION, 0, 1, false, false);
        for (InformationObject io : objects) {
            CS101_ASDU_addInformationObject(a, io);
            InformationObject_destroy(io);
        }
        IMasterConnection_sendASDU(c, a);
        CS101_ASDU_destroy(a);
    };
    // Address 70000 is 0x011170 and does not fit two octets, so this object shows that the third
    // address octet is sent and decoded. Its invalid quality gives the 1 at the end of the "0,0,1"
    // column.
    sendObjects({SinglePointInformation_create(nullptr, 1, true, IEC60870_QUALITY_GOOD),
                 SinglePointInformation_create(nullptr, 2, false, IEC60870_QUALITY_GOOD),
                 SinglePointInformation_create(nullptr, 70000, true, IEC60870_QUALITY_INVALID)});
    sendObjects({MeasuredValueScaled_create(nullptr, 11, -2, IEC60870_QUALITY_GOOD),
                 MeasuredValueScaled_create(nullptr, 12, 1234, IEC60870_QUALITY_INVALID)});
    sendObjects({MeasuredValueShort_create(nullptr, 21, 1.5f, IEC60870_QUALITY_GOOD),
                 MeasuredValueShort_create(nullptr, 22, -0.25f, IEC60870_QUALITY_GOOD)});
    IMasterConnection_sendACT_TERM(c, asdu);
    return true;
}

// Echoes a command by changing nothing but its cause from 6 to 7; select bit, qualifier and value
// stay as the master sent them. The negative 45 expected for the interrogation with cause 3 comes
// from neither handler: the layer answers that one itself.
bool onAsdu(void *, IMasterConnection c, CS101_ASDU asdu)
{
    CS101_ASDU_setCOT(asdu, CS101_COT_ACTIVATION_CON);
    IMasterConnection_sendASDU(c, asdu);
    return true;
}

} // namespace

class TestCs104Decoder : public QObject
{
    Q_OBJECT
private slots:
    void tsharkDecodesSession();
};

void TestCs104Decoder::tsharkDecodesSession()
{
    // Checked before the station exists, so a skip leaves no running slave behind.
    if (!capture::toolsInstalled())
        QSKIP("text2pcap or tshark not installed");

    CS104_Slave slave = CS104_Slave_create(10, 10);
    const quint16 port = testmaster::freePort();
    CS104_Slave_setLocalAddress(slave, "127.0.0.1");
    CS104_Slave_setLocalPort(slave, port);
    CS104_Slave_setInterrogationHandler(slave, &onInterrogation, nullptr);
    CS104_Slave_setASDUHandler(slave, &onAsdu, nullptr);
    CS104_Slave_start(slave);
    QVERIFY(CS104_Slave_isRunning(slave));

    Master m;
    QVERIFY(m.connectTo(port));
    QVERIFY(m.startDt());
    m.sendI(testmaster::interrogation());
    // Reading all five frames before the next send keeps the capture's order and the receive
    // numbers fixed. The S-frame then acknowledges 5, and after the spontaneous float the single
    // command goes out with receive number 6.
    for (int i = 0; i < 5; ++i)
        QVERIFY(m.readI());
    m.sendS();
    CS101_ASDU spont =
        CS101_ASDU_create(CS104_Slave_getAppLayerParameters(slave), false, CS101_COT_SPONTANEOUS, 0, 1, false, false);
    InformationObject io = MeasuredValueShort_create(nullptr, 23, 100.0f, IEC60870_QUALITY_GOOD);
    CS101_ASDU_addInformationObject(spont, io);
    InformationObject_destroy(io);
    CS104_Slave_enqueueASDU(slave, spont);
    CS101_ASDU_destroy(spont);
    QVERIFY(m.readI());
    m.sendI(testmaster::singleCommand(5, true, 6, true, 2));
    QVERIFY(m.readI());
    m.sendI(testmaster::setpointScaled(6, -2, 6, false, 1));
    QVERIFY(m.readI());
    m.sendI(testmaster::interrogation(3)); // wrong cause: mirrored negatively
    QVERIFY(m.readI());
    m.sendU(testmaster::TESTFR_ACT);
    QVERIFY(m.read());
    m.sendS();
    m.sendU(testmaster::STOPDT_ACT);
    QVERIFY(m.read());
    CS104_Slave_destroy(slave);

    // The order here is the column order of the rows. A field absent from a frame leaves its
    // column empty, and several objects in one ASDU are joined by commas: the scaled reply has
    // "11,12" as addresses, "-2,1234" as values and "0,1" as invalid bits.
    const QStringList fields = {"tcp.srcport",           "iec60870_104.type",     "iec60870_104.utype",
                                "iec60870_104.tx",       "iec60870_104.rx",       "iec60870_asdu.typeid",
                                "iec60870_asdu.causetx", "iec60870_asdu.nega",    "iec60870_asdu.addr",
                                "iec60870_asdu.oa",      "iec60870_asdu.ioa",     "iec60870_asdu.siq.spi",
                                "iec60870_asdu.siq.iv",  "iec60870_asdu.scalval", "iec60870_asdu.float",
                                "iec60870_asdu.qds.iv",  "iec60870_asdu.sco.on",  "iec60870_asdu.sco.qu",
                                "iec60870_asdu.sco.se",  "iec60870_asdu.qos.ql",  "iec60870_asdu.qoi"};
    const capture::Decoded decoded = capture::decode(m.log, fields);
    QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
    const QStringList &rows = decoded.rows;

    // Expected decoding, written from the session above. Columns as `fields`.
    const QStringList expected = {
        // STARTDT act / con
        "40000;0x00000003;0x00000001;;;;;;;;;;;;;;;;;;",
        "2404;0x00000003;0x00000002;;;;;;;;;;;;;;;;;;",
        // C_IC_NA_1 act, station interrogation
        "40000;0x00000000;;0;0;100;6;0;1;0;0;;;;;;;;;;20",
        // act con
        "2404;0x00000000;;0;1;100;7;0;1;0;0;;;;;;;;;;20",
        // three single points, one invalid
        "2404;0x00000000;;1;1;1;20;0;1;0;1,2,70000;1,0,1;0,0,1;;;;;;;;",
        // two scaled values
        "2404;0x00000000;;2;1;11;20;0;1;0;11,12;;;-2,1234;;0,1;;;;;",
        // two short floats
        "2404;0x00000000;;3;1;13;20;0;1;0;21,22;;;;1.5,-0.25;0,0;;;;;",
        // act term
        "2404;0x00000000;;4;1;100;10;0;1;0;0;;;;;;;;;;20",
        // S-frame acknowledging 5
        "40000;0x00000001;;;5;;;;;;;;;;;;;;;;",
        // spontaneous float
        "2404;0x00000000;;5;1;13;3;0;1;0;23;;;;100;0;;;;;",
        // single command on, select, QU 2, and its confirmation
        "40000;0x00000000;;1;6;45;6;0;1;0;5;;;;;;1;2;1;;",
        "2404;0x00000000;;6;2;45;7;0;1;0;5;;;;;;1;2;1;;",
        // scaled set point -2, QL 1, and its confirmation
        "40000;0x00000000;;2;7;49;6;0;1;0;6;;;-2;;;;;;1;",
        "2404;0x00000000;;7;3;49;7;0;1;0;6;;;-2;;;;;;1;",
        // interrogation with cause 3, mirrored negatively with 45
        "40000;0x00000000;;3;8;100;3;0;1;0;0;;;;;;;;;;20",
        "2404;0x00000000;;8;4;100;45;1;1;0;0;;;;;;;;;;20",
        // TESTFR act / con, S-frame, STOPDT act / con
        "40000;0x00000003;0x00000010;;;;;;;;;;;;;;;;;;",
        "2404;0x00000003;0x00000020;;;;;;;;;;;;;;;;;;",
        "40000;0x00000001;;;9;;;;;;;;;;;;;;;;",
        "40000;0x00000003;0x00000004;;;;;;;;;;;;;;;;;;",
        "2404;0x00000003;0x00000008;;;;;;;;;;;;;;;;;;",
    };
    // Comparing the sizes first keeps the index below inside both lists and reports a lost or
    // extra frame as such, not as a shifted row.
    QCOMPARE(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i], expected[i]);
}

QTEST_GUILESS_MAIN(TestCs104Decoder)
#include "tst_cs104_decoder.moc"
